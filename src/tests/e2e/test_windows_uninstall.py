"""Uninstalling Codex in the real window on a simulated Windows machine:
keeping the user's data takes one confirmation and leaves the Codex home as
it was; erasing takes two and removes it; a Start-menu shortcut that cannot
be removed leaves only the clean-up to retry, which then finishes alone. On
a plain Linux start the screen says the platform is not supported."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import Program, SandboxedProgramCase, wait_until  # noqa: E402
from windows_harness import ARTIFACTS, BINARY, LONG, WindowsCase  # noqa: E402

VERSION = "26.1.3"
FORM = "[data-view=uninstall] [data-uninstall=form]"
RESULT = "[data-view=uninstall] [data-uninstall=result]"
UNINSTALL_LINK = ("[...document.querySelectorAll('[data-view=settings] .settings-link')]"
                  ".find(b => b.textContent.includes('Uninstall Codex'))")


def tree(folder):
    """Every file under a folder with its content."""
    found = {}
    for here, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class UninstallScreen:
    """What both kinds of start share: reaching the screen and reading it."""

    def open_uninstall(self):
        self.program.press(".win-btn--settings", timeout=LONG)
        self.program.press_found(UNINSTALL_LINK, timeout=LONG)
        wait_until(lambda: self.program.execute(f"return !!document.querySelector({json.dumps(FORM)})"),
                   timeout=LONG, what="the uninstall form")

    def status_text(self):
        return self.program.execute("return document.querySelector('.uninstall-status')?.textContent ?? null")

    def wait_status(self, text):
        try:
            wait_until(lambda: self.status_text() == text, timeout=LONG, what=f"status {text!r}")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; it shows {self.status_text()!r}") from None

    def done_text(self):
        return self.program.execute("return document.querySelector('.uninstall-done')?.textContent ?? null")

    def wait_done(self, text):
        try:
            wait_until(lambda: self.done_text() == text, timeout=LONG, what=f"result {text!r}")
        except AssertionError as timed_out:
            error = self.program.execute("return document.querySelector('[data-view=uninstall]')?.textContent ?? null")
            raise AssertionError(f"{timed_out}; the screen: {error!r}") from None


class WindowsUninstallTest(WindowsCase, UninstallScreen):

    def install(self, name):
        self.world.ask("settings", windowsInstallMode="portable")
        self.world.ask("publish", version=VERSION)
        self.start()
        self.wait_hero("Codex not found")
        self.press("[data-action=install]")
        self.press("[data-sheet=install-location] [data-action=install-here]")
        self.wait_result("Portable Codex install completed.")
        self.wait_hero("Up to date")
        self.shot(f"uninstall-{name}-installed")

    def codex_home(self):
        return os.path.join(self.sandbox.home, ".codex")

    def user_data(self):
        os.makedirs(os.path.join(self.codex_home(), "sessions"), exist_ok=True)
        with open(os.path.join(self.codex_home(), "config.toml"), "w", encoding="utf-8") as f:
            f.write('model = "gpt-5"\n')
        with open(os.path.join(self.codex_home(), "sessions", "one.jsonl"), "w", encoding="utf-8") as f:
            f.write("{}\n")
        return tree(self.codex_home())

    def dialog(self):
        return self.js("document.querySelector('[role=dialog] [data-sheet]')?.dataset.sheet ?? null")

    def focused(self):
        return self.js("document.activeElement?.textContent ?? null")

    def open_managed_form(self):
        self.open_uninstall()
        self.program.wait_ready("[data-action=uninstall]", timeout=LONG)
        self.assertEqual(self.status_text(), "")
        self.assertEqual(self.js("document.querySelector('[data-row=data-path] .mono-field').textContent"),
                         "%USERPROFILE%\\.codex")

    def confirm_in(self, sheet):
        self.program.wait_ready(f"[data-sheet={sheet}] .btn.danger", timeout=LONG)
        wait_until(lambda: self.focused() == "Cancel", timeout=LONG, what="Cancel focused")

    def test_keep_the_data_then_erase_it(self):
        self.install("keep")
        data = self.user_data()
        self.open_managed_form()
        self.shot("uninstall-keep-form")
        self.press("[data-action=uninstall]")
        self.confirm_in("uninstall-first")
        self.assertIn("your data (%USERPROFILE%\\.codex) is kept",
                      self.js("document.querySelector('[data-sheet=uninstall-first] .sheet-text').textContent"))
        self.shot("uninstall-keep-confirm")
        self.program.press("[data-sheet=uninstall-first] .btn.danger")
        wait_until(lambda: self.done_text() is not None, timeout=LONG, what="a result page")
        self.assertTrue(self.js("!!document.querySelector('.uninstall-result .status-ring--success')"),
                        self.done_text())
        self.assertIsNone(self.js("document.querySelector('[data-retry]')"))
        self.shot("uninstall-keep-result")
        self.assertEqual(tree(self.codex_home()), data)
        self.assertFalse(os.path.exists(os.path.join(self.default_root, "Codex.exe")))
        # Coming back to the screen, the probe finds nothing to uninstall.
        self.press(f"{RESULT} .uninstall-actions .btn")
        self.program.press_found(UNINSTALL_LINK, timeout=LONG)
        self.wait_status("No manager-managed Codex install was detected.")
        self.assertTrue(self.js("document.querySelector('[data-action=uninstall]').disabled"))
        self.shot("uninstall-keep-none")

        self.install("erase")
        self.open_managed_form()
        self.press("[data-row=keep-data] [role=switch]")
        wait_until(lambda: self.js("!!document.querySelector('.uninstall-path--danger')"), timeout=LONG,
                   what="the data row in danger")
        self.shot("uninstall-erase-form")
        self.press("[data-action=uninstall]")
        self.confirm_in("uninstall-first")
        self.program.press("[data-sheet=uninstall-first] .btn.danger")
        self.confirm_in("uninstall-erase")
        self.assertEqual(self.js("document.querySelector('[data-sheet=uninstall-erase] h2').textContent"),
                         "Erase all data?")
        self.shot("uninstall-erase-confirm")
        self.assertTrue(os.path.isdir(self.codex_home()))
        self.program.press("[data-sheet=uninstall-erase] .btn.danger")
        wait_until(lambda: self.done_text() is not None, timeout=LONG, what="a result page")
        self.assertTrue(self.js("!!document.querySelector('.uninstall-result .status-ring--success')"),
                        self.done_text())
        self.shot("uninstall-erase-result")
        self.assertFalse(os.path.exists(self.codex_home()))

    def test_a_held_shortcut_leaves_only_the_cleanup_to_retry(self):
        self.install("partial")
        shortcut = os.path.join(self.sandbox.home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                "Programs", "Codex.lnk")
        # A folder with a file in it where the shortcut is: it cannot be removed.
        if os.path.isfile(shortcut):
            os.remove(shortcut)
        os.makedirs(shortcut, exist_ok=True)
        with open(os.path.join(shortcut, "held"), "w", encoding="utf-8") as f:
            f.write("x")
        self.open_managed_form()
        self.press("[data-action=uninstall]")
        self.confirm_in("uninstall-first")
        self.program.press("[data-sheet=uninstall-first] .btn.danger")
        self.wait_done("Codex was removed, but ancillary cleanup is incomplete. "
                       "Retry only the matching step below; do not uninstall again.")
        self.assertTrue(self.js("!!document.querySelector('.uninstall-result .status-ring--amber')"))
        self.assertEqual(self.js("[...document.querySelectorAll('[data-retry]')].map(b => b.textContent)"),
                         ["Retry cleanup only (shortcuts / uninstall entry)"])
        self.shot("uninstall-partial-result")
        self.assertFalse(os.path.exists(os.path.join(self.default_root, "Codex.exe")))

        shutil.rmtree(shortcut)
        self.press("[data-retry=cleanup_metadata]")
        self.wait_done("The selected recovery step completed.")
        self.assertIsNone(self.js("document.querySelector('[data-retry]')"))
        self.assertEqual(self.js("document.querySelector('.uninstall-details pre').textContent"),
                         "Portable metadata cleanup completed.")
        self.assertFalse(os.path.exists(shortcut))
        self.shot("uninstall-partial-retried")


class LinuxUninstallTest(SandboxedProgramCase, UninstallScreen):

    def test_the_plain_start_names_the_unsupported_platform(self):
        self.program = Program(BINARY, self.display, self.sandbox)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")
        self.open_uninstall()
        self.wait_status("This platform doesn’t support this action yet.Retry")
        self.assertTrue(self.program.execute("return document.querySelector('[data-action=uninstall]').disabled"))
        self.assertTrue(self.program.execute("return document.querySelector('[data-row=keep-data] [role=switch]').disabled"))
        self.program.screenshot(os.path.join(ARTIFACTS, "uninstall-linux-unsupported.png"))


if __name__ == "__main__":
    unittest.main()
