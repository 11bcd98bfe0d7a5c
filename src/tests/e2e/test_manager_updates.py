"""The manager's own updates in the real window, against a feed on 127.0.0.1
that a helper serves and signs with a throwaway key: the prompt at start,
Skip current across a restart, About's check, a tampered package, an offer
that changed before the install, and a real install that replaces a sandbox
copy of the program and restarts it."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import X11, DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
FEED_SERVER = os.environ["TVQ_FEED_SERVER"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))
PLATFORM = "linux-x86_64"
CHANGED_OFFER = "管理器更新内容已变化，请重新检查后再确认。"
# Loaded machines make the first page of a sanitizer build slow to come up.
LONG = 90.0


class FeedServer:
    """The helper program: files in a folder of the sandbox, served and signed."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.proc = subprocess.Popen([FEED_SERVER, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.origin = self.proc.stdout.readline().split(" ", 1)[1].strip()
        self.key = self.proc.stdout.readline().split(" ", 1)[1].strip()

    def get(self, path):
        with urllib.request.urlopen(self.origin + path, timeout=60) as response:
            return response.read().decode()

    def put_file(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def signature(self, name):
        return self.get(f"/sign/{name}")

    def offer(self, version, package, signature_of=None, notes="Fixes."):
        """Publishes `version` with the file `package`, signed over `signature_of` (itself by default)."""
        feed = {"version": version, "notes": notes, "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {PLATFORM: {"url": f"{self.origin}/files/{package}",
                                         "signature": self.signature(signature_of or package)}}}
        path = os.path.join(self.folder, "latest.json")
        with open(path + ".new", "w", encoding="utf-8") as f:
            json.dump(feed, f)
        os.replace(path + ".new", path)

    def requests(self):
        return self.get("/requests").splitlines()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)
        self.proc.stdout.close()


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ManagerUpdatesTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.feed = FeedServer(os.path.join(self.sandbox.root, "feed"))
        self.program = None
        self.override = {"TVQ_TEST_MANAGER_FEED": f"{self.feed.origin}/manager/latest.json",
                         "TVQ_TEST_MANAGER_KEY": self.feed.key}

    def tearDown(self):
        if self.program:
            self.program.kill()
            if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
                print(self.program.console()[-4000:])
                print(self.program.log()[-4000:])
        self.feed.close()
        self.sandbox.close()

    def start(self, binary=BINARY, extra_env=None):
        if self.program:
            self.assertEqual(self.program.stop(), 0)
        self.program = Program(binary, self.display, self.sandbox, extra_env=extra_env)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")

    def js(self, expression, *args):
        return self.program.execute(f"return {expression}", *args)

    def wait_js(self, expression, what, timeout=LONG):
        return wait_until(lambda: self.js(expression), timeout=timeout, what=what)

    def sandbox_program(self):
        """A copy of the program the test may let the updater replace."""
        folder = os.path.join(self.sandbox.root, "bin")
        os.makedirs(folder)
        copy = os.path.join(folder, os.path.basename(BINARY))
        shutil.copy2(BINARY, copy)
        os.chmod(copy, os.stat(copy).st_mode | stat.S_IXUSR)
        return copy

    def prompt_title(self):
        return self.js("document.querySelector('.sheet-scrim.is-open [data-sheet=manager-update] h2')?.textContent"
                       " ?? null")

    def wait_prompt(self, version):
        wait_until(lambda: self.prompt_title() == f"Update to {version}?", timeout=LONG, what=f"prompt for {version}")

    def click_in_prompt(self, text):
        self.program.press_found(
            "[...document.querySelectorAll('[data-sheet=manager-update] button')]"
            f".find(b => b.textContent === {json.dumps(text)})", timeout=LONG)

    def toast(self):
        return self.js("document.querySelector('[data-toast] p')?.textContent ?? null")

    def pending(self):
        return self.js("localStorage.getItem('tvq.manager.update.pending')")

    def feed_checks(self):
        return self.feed.requests().count("/manager/latest.json")

    def open_about(self):
        self.wait_js("!!document.querySelector('.win-btn--settings, .win-btn--expand')", "frame")
        if self.js("!!document.querySelector('.win-btn--settings')"):
            self.program.press(".win-btn--settings", timeout=LONG)
        else:
            self.program.press(".win-btn--expand", timeout=LONG)
            self.wait_js("!!document.querySelector('[data-rail=settings]')", "rail")
            self.program.press("[data-rail=settings]", timeout=LONG)
        self.wait_js("!!document.querySelector('[data-view=settings] .settings-link')", "settings")
        self.program.press_found(
            "[...document.querySelectorAll('.settings-link')].find(b => b.textContent.trim() === 'About')",
            timeout=LONG)
        self.wait_js("!!document.querySelector('[data-view=about] .about-hero')", "about")

    def about_line(self):
        return self.js("document.querySelector('[data-about=check] .settings-row-desc')?.textContent ?? null")

    def test_prompt_at_start_stays_away_once_skipped_while_about_still_finds_it(self):
        self.feed.put_file("package", b"a manager build")
        self.feed.offer("0.6.0", "package")
        self.start(extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.assertIn("Version 0.5.9 → 0.6.0", self.js("document.querySelector('[data-sheet=manager-update]')"
                                                        ".textContent"))
        self.program.screenshot(os.path.join(ARTIFACTS, "manager-update-prompt.png"))
        self.click_in_prompt("Skip current")
        self.wait_js("!document.querySelector('[data-sheet=manager-update]')", "prompt closed")
        self.assertEqual(self.js("localStorage.getItem('tvq.manager.update.skipped')"), "0.6.0")

        before = self.feed_checks()
        self.start(extra_env=self.override)
        self.open_about()
        self.program.press("[data-about=check]", timeout=LONG)
        wait_until(lambda: self.about_line() == "Manager version 0.6.0 is available", timeout=LONG,
                   what="about finds the skipped offer")
        self.wait_js("!!document.querySelector('.sheet-scrim.is-open [data-sheet=about-update]')", "about dialog")
        # The prompt's own check at start and About's.
        wait_until(lambda: self.feed_checks() >= before + 2, timeout=LONG, what="both checks")
        self.assertIsNone(self.prompt_title())
        self.assertEqual([r for r in self.feed.requests() if r.startswith("/files/")], [])

    def test_a_tampered_package_is_refused_and_nothing_is_replaced(self):
        program = self.sandbox_program()
        digest = file_digest(program)
        self.feed.put_file("good", b"the package that was signed")
        self.feed.put_file("tampered", b"the package that is served")
        self.feed.offer("0.6.0", "tampered", signature_of="good")
        self.start(binary=program, extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.click_in_prompt("Update")
        wait_until(lambda: self.toast(), timeout=LONG, what="the refusal")
        self.assertIn("signature", self.toast())
        self.assertEqual(file_digest(program), digest)
        self.assertIsNone(self.pending())
        self.assertEqual(self.prompt_title(), "Update to 0.6.0?")
        self.program.screenshot(os.path.join(ARTIFACTS, "manager-update-tampered.png"))

    def test_an_offer_changed_before_the_install_is_refused_without_a_download(self):
        self.feed.put_file("package", b"a manager build")
        self.feed.offer("0.6.0", "package")
        self.start(extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.feed.offer("0.6.1", "package")
        self.click_in_prompt("Update")
        wait_until(lambda: self.toast() == CHANGED_OFFER, timeout=LONG, what="the changed-offer refusal")
        self.assertIsNone(self.pending())
        self.assertEqual([r for r in self.feed.requests() if r.startswith("/files/")], [])

    def test_a_good_package_replaces_the_program_and_restarts_it(self):
        program = self.sandbox_program()
        with open(program, "rb") as f:
            self.feed.put_file("package", f.read())
        self.feed.offer("0.6.0", "package")
        before = os.stat(program).st_ino
        self.start(binary=program, extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.click_in_prompt("Update")
        wait_until(lambda: "restarting " in self.program.log(), timeout=LONG * 2, what="restart")
        # The same process, now the new program: attach a new driver session.
        self.program.driver.terminate()
        self.program.driver.wait(timeout=10)
        log_start = len(self.program.log())
        wait_until(lambda: "main window restored reason=" in self.program.log()[log_start:], timeout=LONG,
                   what="restarted window")
        self.program._attach(self.program.env)
        self.assertNotEqual(os.stat(program).st_ino, before)
        self.assertIn("/files/package", self.feed.requests())
        # Still 0.5.9 after the restart: the update did not take, so the
        # record stays and the offer comes again at once.
        self.wait_prompt("0.6.0")
        pending = json.loads(self.pending())
        self.assertEqual(pending["version"], "0.6.0")
        self.assertIsNone(self.toast())

    def test_without_a_test_feed_about_cannot_check(self):
        self.start()
        self.open_about()
        self.program.press("[data-about=check]", timeout=LONG)
        wait_until(lambda: self.about_line() == "Could not check for manager updates. Try again later.",
                   timeout=LONG, what="unavailable")
        self.assertEqual(self.feed.requests(), [])

    def test_logs_feedback_and_diagnostics_reach_the_desktop(self):
        opened = os.path.join(self.sandbox.root, "opened.txt")
        opener = os.path.join(self.sandbox.root, "opener")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
        os.chmod(opener, 0o755)

        def opened_lines():
            try:
                with open(opened, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        self.start(extra_env={"TVQ_TEST_OPENER": opener})
        self.open_about()
        self.program.press("[data-about=feedback]", timeout=LONG)
        wait_until(lambda: len(opened_lines()) == 1, timeout=LONG, what="the feedback page")
        self.assertEqual(opened_lines(), ["https://github.com/zorvdev0/tessarin"])
        self.program.press("[data-about=logs]", timeout=LONG)
        wait_until(lambda: len(opened_lines()) == 2, timeout=LONG, what="the logs folder")
        self.assertTrue(opened_lines()[1].rstrip("/").endswith(os.path.join("com.zorv.tessarin", "logs")),
                        opened_lines())

        self.program.press("[data-about=diagnostics]", timeout=LONG)
        wait_until(lambda: self.about_line() in ("Diagnostics copied to the clipboard.", "Could not copy diagnostics."),
                   timeout=LONG, what="copy outcome")
        self.assertEqual(self.about_line(), "Diagnostics copied to the clipboard.")
        x11 = X11(self.display.name)
        try:
            text = x11.clipboard_text()
        finally:
            x11.close()
        self.assertTrue(text and text.startswith("# Tessarin diagnostics\n"), text)
        self.assertIn("Version: 0.5.9", text)


if __name__ == "__main__":
    unittest.main()
