"""What the manager-update tests share: the feed helper, which serves and
signs a feed on 127.0.0.1 with a throwaway key, and a test case that starts
the program against it and reads the prompt, the toast and About."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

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


class ManagerUpdateCase(DisplayTestCase):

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
