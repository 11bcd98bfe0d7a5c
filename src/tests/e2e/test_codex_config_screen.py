"""The Codex configuration screen against the real back end and a sandbox
Codex home holding a hand-written config.toml."""
import json
import os
import stat
import sys
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))

CONFIG = """# written by hand
model = "acme-large"
model_provider = "acme"
approval_policy = "on-request"
notify = ["notify-send", "Codex"]

[model_providers.acme]
name = "Acme AI"
base_url = "https://llm.acme.test/v1"
wire_api = "responses"

[projects."/home/ada/work"]
trust_level = "trusted"
"""


class CodexConfigScreenTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.codex_home = self.sandbox.env["CODEX_HOME"]
        os.makedirs(self.codex_home, exist_ok=True)
        self.config = os.path.join(self.codex_home, "config.toml")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(CONFIG)
        self.program = Program(BINARY, self.display, self.sandbox)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")
        self.open_config()

    def tearDown(self):
        self.program.kill()
        if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
            print(self.program.console()[-4000:])
        self.sandbox.close()

    def text(self, selector):
        return self.program.execute(
            "const el = document.querySelector(arguments[0]); return el ? el.textContent : null", selector)

    def by_text(self, selector, text):
        return (f"[...document.querySelectorAll({json.dumps(selector)})]"
                f".find(el => el.textContent.trim() === {json.dumps(text)})")

    def banners(self):
        return self.program.execute(
            "return [...document.querySelectorAll('.cfg-banners .banner-body')].map(b => b.textContent)")

    def open_config(self):
        """Settings, then its Codex configuration entry, as a user gets there."""
        wait_until(lambda: self.program.execute("return !!document.querySelector('.win-btn--expand')"), what="frame")
        self.program.press(".win-btn--expand")
        wait_until(lambda: self.program.execute("return !!document.querySelector('[data-rail=settings]')"),
                   what="rail")
        self.program.press("[data-rail=settings]")
        wait_until(lambda: self.program.execute(
            "return !!document.querySelector('.settings-body:not([inert])')"), what="settings loaded")
        self.program.press_found(self.by_text(".settings-link .settings-row-title", "Codex configuration"))
        wait_until(lambda: self.program.execute("return !!document.querySelector('.cfg-overview')"),
                   what="configuration loaded")

    def read_config(self):
        with open(self.config, "rb") as f:
            return tomllib.load(f)

    def test_shows_the_files_provider_and_model(self):
        self.assertEqual(self.text(".navbar-title"), "Codex configuration")
        self.assertEqual(self.text("[data-card=connection] h3"), "acme")
        self.assertEqual(self.text("[data-card=connection] [data-item=model] dd"), "acme-large")
        self.assertEqual(self.text("[data-card=connection] [data-item=baseUrl] dd"), "https://llm.acme.test/v1")
        self.assertEqual(self.text(".cfg-provider-row.is-current .cfg-provider-name"), "Acme AI")
        self.assertEqual(self.program.execute(
            "return [...document.querySelectorAll('.cfg-provider-row')].map(r => r.dataset.provider)"),
            ["zorv", "acme"])
        self.program.screenshot(os.path.join(ARTIFACTS, "codex-config-screen.png"))

    def test_saving_behaviour_changes_only_those_keys_and_keeps_a_backup(self):
        before = self.read_config()
        self.program.press_found(self.by_text(".cfg-tabs [role=radio]", "Codex behavior"))
        self.program.press_found(self.by_text("[data-tab=behavior] button", "Edit behavior"))
        wait_until(lambda: self.program.execute("return !!document.querySelector('[data-dialog=behavior]')"),
                   what="behaviour dialog")
        self.program.choose("[data-dialog=behavior] select[data-field=reasoningEffort]", "high")
        self.program.choose("[data-dialog=behavior] select[data-field=sandboxMode]", "workspace-write")
        self.program.press("[data-dialog=behavior] .btn.primary")
        wait_until(lambda: self.banners() == ["Codex behavior saved"], what="saved banner")
        after = self.read_config()
        self.assertEqual(after["model_reasoning_effort"], "high")
        self.assertEqual(after["sandbox_mode"], "workspace-write")
        # The behaviour keys (switches are written out, features included)
        # change; everything else the hand-written file holds stays as it was.
        behaviour = {"model_reasoning_effort", "sandbox_mode", "disable_response_storage", "features"}
        self.assertEqual({k: v for k, v in after.items() if k not in behaviour | {"model_providers"}},
                         {k: v for k, v in before.items() if k not in behaviour | {"model_providers"}})
        acme = after["model_providers"]["acme"]
        self.assertEqual({k: acme.get(k) for k in before["model_providers"]["acme"]}, before["model_providers"]["acme"])
        self.assertTrue(os.path.isfile(self.config + ".bak"))
        with open(self.config + ".bak", encoding="utf-8") as f:
            self.assertEqual(f.read(), CONFIG)
        self.assertEqual(self.text("[data-tab=behavior] [data-item=reasoning] dd"), "high")

    def test_a_key_from_the_credential_dialog_lands_owner_only_and_leaves_the_page(self):
        secret = "sk-e2e-credential-4242"
        self.program.press_found(self.by_text("[data-card=connection] button", "Manage API Key"))
        wait_until(lambda: self.program.execute("return !!document.querySelector('[data-dialog=credential] input')"),
                   what="credential dialog")
        self.program.type_into("[data-dialog=credential] input", secret)
        self.program.press("[data-dialog=credential] .btn.primary")
        wait_until(lambda: self.banners() == ["API Key saved securely"], what="key saved")
        auth = os.path.join(self.codex_home, "auth.json")
        self.assertEqual(stat.S_IMODE(os.stat(auth).st_mode), 0o600)
        with open(auth, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["OPENAI_API_KEY"], secret)
        self.assertEqual(self.text("[data-card=connection] [data-item=credentials] dd"), "Configured")
        page = self.program.execute(
            "return document.documentElement.outerHTML + JSON.stringify({...localStorage})"
            " + JSON.stringify({...sessionStorage})"
            " + [...document.querySelectorAll('input')].map(i => i.value).join()")
        self.assertNotIn(secret, page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
