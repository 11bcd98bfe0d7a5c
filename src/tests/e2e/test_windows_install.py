"""A fresh install of Codex in the real window on a simulated Windows
machine: the portable route, the install-location sheet, progress from the
real download, the result bar and the installed home, with the package's
files on disk where the user chose."""
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import wait_until  # noqa: E402
from windows_harness import BINARY, LONG, WindowsCase  # noqa: E402

VERSION = "26.1.3"


class WindowsInstallTest(WindowsCase):

    def install_through_the_sheet(self, choice, chosen=None):
        self.world.ask("settings", windowsInstallMode="portable")
        self.world.ask("publish", version=VERSION)
        self.start()
        self.wait_hero("Codex not found")
        self.assertEqual(self.js("navigator.userAgent.includes('Windows')"), True)
        self.shot(f"install-{choice}-none")
        self.press("[data-action=install]")
        self.program.wait_ready("[data-sheet=install-location] [data-action=install-here]", timeout=LONG)
        # A long folder gives its middle way to an ellipsis; the whole one is
        # the tooltip and what a screen reader reads.
        path = "document.querySelector('[data-sheet=install-location] .pick-path')"
        self.assertEqual(self.js(f"{path}.title"), self.default_root)
        self.assertEqual(self.js(f"{path}.querySelector('.visually-hidden').textContent"), self.default_root)
        shown = self.js(f"{path}.querySelector('[aria-hidden=true]').textContent")
        if shown != self.default_root:
            head, _, tail = shown.partition("…")
            self.assertTrue(self.default_root.startswith(head) and self.default_root.endswith(tail), shown)
        self.assertEqual(self.js("document.querySelector('[data-action=install-here]').textContent"),
                         "Install to default")
        self.shot(f"install-{choice}-sheet")
        if chosen:
            # A cancelled dialog leaves the sheet open and installs nothing.
            self.press("[data-sheet=install-location] [data-action=browse]")
            wait_until(lambda: "answer=cancel" in self.program.log(), timeout=LONG, what="the dialog")
            self.program.wait_ready("[data-sheet=install-location] [data-action=browse]", timeout=LONG)
            self.assertTrue(self.js("!!document.querySelector('.sheet-scrim.is-open [data-sheet=install-location]')"))
            self.assertEqual([r for r in self.world.requests() if r["path"].endswith("/win-x64")], [])
            self.answer_folder_dialog(chosen)
        self.record_progress()
        # Paced (about 1.6 s for the package): on a loaded machine a loopback
        # download could end before the page rendered it.
        self.world.ask("throttle", chunk=131072, ms=75)
        self.press(f"[data-sheet=install-location] [data-action={choice}]")
        # The portable route is the fallback route: its report's own message.
        self.wait_result("Portable Codex install completed.")
        self.world.ask("unthrottle")
        self.shot(f"install-{choice}-result")
        # The panel followed the real download's events.
        seen = self.progress_seen()
        self.assertTrue(any(re.fullmatch(r"\d+% · Downloading from 127\.0\.0\.1(:\d+)?", text) for text in seen), seen)
        self.wait_hero("Up to date")
        # Managed: nothing offers to start managing it.
        self.assertEqual(self.actions(), ["Launch Codex", "Check again"])
        self.assertIsNone(self.marker())
        self.shot(f"install-{choice}-installed")

    def assert_installed_in(self, root):
        self.assertTrue(os.path.isfile(os.path.join(root, "Codex.exe")), os.listdir(root))
        self.assertTrue(os.path.isfile(os.path.join(root, "resources", "app.asar")))
        location = self.js("[...document.querySelectorAll('.home-meta dt')]"
                           ".find(d => d.textContent === 'Location')?.nextElementSibling.textContent ?? null")
        self.assertEqual(location, root)

    def test_install_to_the_default_location(self):
        self.install_through_the_sheet("install-here")
        self.assert_installed_in(self.default_root)
        paths = [r["path"] for r in self.world.requests()]
        self.assertEqual(paths.count("/codex/latest/win-x64"), 1, paths)

    def test_install_to_a_folder_chosen_with_browse(self):
        chosen = os.path.join(self.sandbox.root, "Apps", "Codex")
        os.makedirs(chosen)
        self.started_from.append(chosen)
        self.install_through_the_sheet("browse", chosen)
        self.assert_installed_in(chosen)
        self.assertFalse(os.path.exists(os.path.join(self.default_root, "Codex.exe")))

    def test_without_the_automation_switch_the_host_setting_is_ignored(self):
        env = dict(self.sandbox.env, DISPLAY=self.display.name, TVQ_TEST_SIMULATED_WINDOWS=self.settings_file)
        env.pop("TVQ_TEST_AUTOMATION", None)
        proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: "frontend ready" in self.sandbox.log_text(), timeout=LONG, what="page up")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
        self.assertNotIn("simulated Windows host", self.sandbox.log_text())
        self.assertNotIn("Windows plan start", self.sandbox.log_text())


if __name__ == "__main__":
    unittest.main()
