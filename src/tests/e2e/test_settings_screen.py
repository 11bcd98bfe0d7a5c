"""The Settings screen against the real command layer: what it saves, what
the native side refuses, start at login and repair."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))


class SettingsScreenTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.settings_file = os.path.join(self.sandbox.data_home, "tessarin", "settings.json")
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
            if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
                print(self.program.console()[-4000:])
        self.sandbox.close()

    def start(self):
        if self.program:
            self.assertEqual(self.program.stop(), 0)
        self.program = Program(BINARY, self.display, self.sandbox)
        self.program.execute("localStorage.setItem('tvq.lang', localStorage.getItem('tvq.lang') || 'en')")

    def text(self, selector):
        return self.program.execute(
            "const el = document.querySelector(arguments[0]); return el ? el.textContent : null", selector)

    def banners(self):
        return self.program.execute(
            "return [...document.querySelectorAll('.settings-banners .banner-body')].map(b => b.textContent)")

    def switch_of(self, title):
        return ("[...document.querySelectorAll('.settings-row')].find(r => "
                f"r.querySelector('.settings-row-title')?.textContent === {json.dumps(title)})"
                "?.querySelector('[role=switch]')")

    def switch_state(self, title):
        return self.program.execute(f"return {self.switch_of(title)}?.getAttribute('aria-checked')")

    def flip(self, title):
        self.program.click_found(self.switch_of(title))

    def open_settings(self):
        """Expands, takes the rail's Settings item, and waits for the form."""
        wait_until(lambda: self.program.execute("return !!document.querySelector('.win-btn--expand')"),
                   what="frame")
        self.program.press(".win-btn--expand")
        wait_until(lambda: self.program.execute("return !!document.querySelector('[data-rail=settings]')"),
                   what="rail")
        self.program.press("[data-rail=settings]")
        wait_until(lambda: self.program.execute(
            "return !!document.querySelector('.settings-body:not([inert])')"), what="settings loaded")

    def saved(self):
        with open(self.settings_file, encoding="utf-8") as f:
            return json.load(f)

    def test_a_toggle_is_saved_and_survives_a_restart(self):
        self.start()
        self.open_settings()
        self.assertEqual(self.switch_state("Ask before updating"), "true")
        self.flip("Ask before updating")
        wait_until(lambda: os.path.exists(self.settings_file) and self.saved()["askBefore"] is False,
                   what="settings.json saved")
        self.program.screenshot(os.path.join(ARTIFACTS, "settings-screen.png"))
        self.start()
        self.open_settings()
        self.assertEqual(self.switch_state("Ask before updating"), "false")

    def test_a_refused_custom_source_shows_the_native_text_and_changes_nothing(self):
        self.start()
        self.open_settings()
        self.flip("Confirm before closing")
        wait_until(lambda: os.path.exists(self.settings_file), what="first save")
        wait_until(lambda: self.banners() == [], what="saved")
        with open(self.settings_file, "rb") as f:
            before = f.read()
        self.program.press("[data-choice=custom]")
        self.assertEqual(self.banners(), ["Enter a valid https URL to save this source"])
        self.program.type_into(".settings-field input[type=url]", "http://plain.example/codex")
        self.program.execute("document.activeElement.blur()")
        wait_until(lambda: self.banners() == ["Couldn't save settings: update engine error: 自定义源必须是 https:// 链接"],
                   what="save error banner")
        self.assertTrue(self.program.execute(
            "return [...document.querySelectorAll('.settings-banners button')].some(b => b.textContent === 'Retry')"))
        with open(self.settings_file, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_start_at_login_writes_and_removes_the_autostart_entry(self):
        entry = os.path.join(self.sandbox.home, ".config", "autostart", "zorv-tessarin.desktop")
        self.start()
        self.open_settings()
        self.assertEqual(self.switch_state("Start at login"), "false")
        self.flip("Start at login")
        wait_until(lambda: os.path.exists(entry), what="autostart entry")
        with open(entry, encoding="utf-8") as f:
            self.assertIn("Exec=", f.read())
        self.assertEqual(self.switch_state("Start at login"), "true")
        self.flip("Start at login")
        wait_until(lambda: not os.path.exists(entry), what="autostart entry removed")
        self.assertEqual(self.switch_state("Start at login"), "false")

    def test_a_damaged_settings_file_is_reported_and_repaired(self):
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w", encoding="utf-8") as f:
            f.write('{"askBefore": false, "confirmClose": ')
        self.start()
        self.open_settings()
        wait_until(lambda: "Some settings need attention. Open Repair & recovery under More." in self.banners(),
                   what="health warning")
        self.program.press(".settings-link[aria-expanded]")
        self.assertEqual(self.text("[data-store=settings] .tag"), "Needs repair")
        self.program.press("button[data-repair='reset:settings']")
        wait_until(lambda: self.text("[role=dialog] h2") == "Reset App settings?", what="confirmation")
        self.program.press("[role=dialog] button.danger")
        wait_until(lambda: self.banners() == ["Done and checked"], what="repair done")
        self.assertEqual(self.text("[data-store=settings] .tag"), "OK")
        self.assertEqual(self.saved()["askBefore"], True)
        self.assertEqual(self.switch_state("Ask before updating"), "true")
        self.program.screenshot(os.path.join(ARTIFACTS, "settings-repaired.png"))

    def test_language_and_theme_survive_a_restart(self):
        self.start()
        self.open_settings()
        self.program.click_found("[...document.querySelectorAll('[role=radio]')].find(b => b.textContent === 'Light')")
        wait_until(lambda: self.program.execute("return document.documentElement.dataset.theme") == "light",
                   what="light theme")
        self.program.click_found(
            "[...document.querySelectorAll('.settings-link')].find(b => b.textContent.startsWith('Language'))")
        wait_until(lambda: self.program.execute("return !!document.querySelector('[role=dialog] label:has(> span[lang=de])')"),
                   what="language dialog")
        self.program.press("[role=dialog] label:has(> span[lang=de])")
        wait_until(lambda: self.program.execute("return document.documentElement.lang") == "de", what="German")
        self.start()
        wait_until(lambda: self.program.execute(
            "return [document.documentElement.lang, document.documentElement.dataset.theme].join()") == "de,light",
            what="language and theme after restart")
        self.assertIn("frontend ready lang=de", self.program.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
