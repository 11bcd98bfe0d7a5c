"""A Codex the manager did not install, and an earlier release, in the real
window on a simulated Windows machine: Start managing makes the found copy
managed and the launch button starts it, then offers a restart; the
release picker installs an older release from the mirror's listing."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from windows_harness import LONG, WindowsCase  # noqa: E402

VERSION = "26.1.3"
OLDER = "26.0.5"


class WindowsManageTest(WindowsCase):

    def launch_text(self):
        return self.js("document.querySelector('[data-action=launch]')?.textContent.trim() ?? null")

    def test_an_external_install_is_managed_launched_and_restarted(self):
        self.world.ask("settings", windowsInstallMode="portable")
        self.world.ask("place", folder=self.default_root, version=f"{VERSION}.0")
        self.world.ask("publish", version=VERSION)
        self.start()
        self.wait_hero("Codex detected")
        self.assertEqual(self.actions(), ["Start managing", "Launch Codex"])
        self.shot("external-detected")
        self.press("[data-action=adopt]")
        self.wait_hero("Up to date")
        self.assertEqual(self.actions(), ["Launch Codex", "Check again"])
        self.shot("external-managed")
        self.press("[data-action=launch]")
        self.wait_js("document.querySelector('[data-action=launch]')?.textContent.trim() === 'Restart Codex'",
                     "the restart offer")
        self.shot("external-running")
        self.press("[data-action=launch]")
        self.wait_js("document.querySelector('[data-action=launch]')?.textContent.trim() === 'Restart Codex'"
                     " && !document.querySelector('[data-action=launch]').disabled", "running again")

    def test_an_earlier_release_from_the_picker(self):
        self.world.ask("settings", windowsInstallMode="portable")
        self.world.ask("publish", version=VERSION)
        listed = self.world.ask("history", versions=[VERSION, OLDER])
        self.start()
        self.wait_hero("Codex not found")
        self.press("[data-action=picker]")
        self.wait_js("document.querySelectorAll('[data-release]').length === 2", "the listing")
        self.assertEqual(self.js("[...document.querySelectorAll('[data-release] .picker-version')]"
                                 ".map(e => e.textContent)"), [VERSION, OLDER])
        self.shot("picker-listing")
        self.press(f"[data-release='{listed[1]['tag']}']")
        self.press("[data-picker=install]")
        self.press("[data-sheet=install-location] [data-action=install-here]")
        self.wait_ok_result()
        self.shot("picker-installed")
        self.assertTrue(os.path.isfile(os.path.join(self.default_root, "Codex.exe")))
        with open(os.path.join(self.default_root, "AppxManifest.xml"), encoding="utf-8") as f:
            self.assertIn(f'Version="{OLDER}.0"', f.read())


if __name__ == "__main__":
    unittest.main()
