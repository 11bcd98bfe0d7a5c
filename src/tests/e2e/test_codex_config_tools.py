"""The configuration screen's tools and recovery against the real back end:
a sandbox Codex home with a hand-written config.toml, and a loopback
provider answering "/models"."""
import http.server
import json
import os
import sys
import threading
import time
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))

ENV_SECRET = "tok-e2e-env-secret-77"
CHAT_KEY = "sk-e2e-chat-key-1234"
IMAGE_KEY = "sk-e2e-image-key-5678"

CONFIG = """# written by hand
model = "acme-large"
model_provider = "acme"

[model_providers.acme]
name = "Acme AI"
base_url = "{base}"
wire_api = "responses"

# the docs server; keep this comment
[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-mcp"]

[mcp_servers.docs.env]
DOCS_TOKEN = "{secret}"
"""

# Values set through the page's own setters, so React sees the change.
SET_VALUE = ("const el = document.querySelector(arguments[0]);"
             "const proto = Object.getPrototypeOf(el);"
             "Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);"
             "el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));")


class ModelsHandler(http.server.BaseHTTPRequestHandler):
    seen_keys = []

    def do_GET(self):
        ModelsHandler.seen_keys.append(self.headers.get("Authorization", ""))
        if self.path.rstrip("/") != "/v1/models":
            self.send_error(404)
            return
        body = json.dumps({"object": "list", "data": [{"id": "loop-b"}, {"id": "loop-a"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class ModelsServer(http.server.ThreadingHTTPServer):
    # socketserver queues five connections; a loaded machine needs more.
    request_queue_size = 128


class CodexConfigToolsTest(DisplayTestCase):

    def setUp(self):
        ModelsHandler.seen_keys = []
        self.models = ModelsServer(("127.0.0.1", 0), ModelsHandler)
        threading.Thread(target=self.models.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.models.server_address[1]}/v1"
        self.sandbox = Sandbox()
        self.codex_home = self.sandbox.env["CODEX_HOME"]
        os.makedirs(self.codex_home, exist_ok=True)
        self.config = os.path.join(self.codex_home, "config.toml")
        self.original = CONFIG.format(base=self.base, secret=ENV_SECRET)
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(self.original)
        auth = os.path.join(self.codex_home, "auth.json")
        with open(os.open(auth, os.O_WRONLY | os.O_CREAT, 0o600), "w", encoding="utf-8") as f:
            json.dump({"OPENAI_API_KEY": CHAT_KEY}, f)
        self.program = Program(BINARY, self.display, self.sandbox)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")
        self.open_config()

    def tearDown(self):
        self.program.kill()
        if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
            print(self.program.console()[-4000:])
        self.models.shutdown()
        self.models.server_close()
        self.sandbox.close()

    # -- page helpers

    def js(self, script, *args):
        return self.program.execute(script, *args)

    def present(self, selector):
        return self.js("return !!document.querySelector(arguments[0])", selector)

    def wait_for(self, selector, what):
        wait_until(lambda: self.present(selector), what=what)

    def text(self, selector):
        return self.js("const el = document.querySelector(arguments[0]); return el ? el.textContent : null", selector)

    def by_text(self, selector, text):
        return (f"[...document.querySelectorAll({json.dumps(selector)})]"
                f".find(el => el.textContent.trim() === {json.dumps(text)})")

    def banners(self):
        return self.js("return [...document.querySelectorAll('.cfg-banners .banner-body')].map(b => b.textContent)")

    def wait_banner(self, expected):
        wait_until(lambda: self.banners() == [expected], what=f"banner {expected!r} (have {self.banners()!r})")

    def set_value(self, selector, value):
        self.program.wait_ready(selector, what="ready to fill")
        self.js(SET_VALUE, selector, value)
        wait_until(lambda: self.js("return document.querySelector(arguments[0]).value", selector) == value,
                   what=f"{selector} holding its new value")

    def tab(self, label):
        self.program.press_found(self.by_text(".cfg-tabs [role=radio]", label))

    def wait_closed(self):
        """Until the closing sheet has left: it takes the pointer while it fades."""
        wait_until(lambda: not self.present("[role=dialog], .sheet-scrim"), what="sheet closed")

    def confirm(self):
        self.wait_for("[data-confirm] .btn:not(.ghost)", "confirmation")
        self.program.press("[data-confirm] .btn:not(.ghost)")
        self.wait_closed()

    def open_config(self):
        """Settings, then its Codex configuration entry, as a user gets there."""
        self.wait_for(".win-btn--expand", "frame")
        self.program.press(".win-btn--expand")
        self.wait_for("[data-rail=settings]", "rail")
        self.program.press("[data-rail=settings]")
        self.wait_for(".settings-body:not([inert])", "settings loaded")
        self.program.press_found(self.by_text(".settings-link .settings-row-title", "Codex configuration"))
        self.wait_for(".cfg-overview", "configuration loaded")

    def file_text(self):
        with open(self.config, encoding="utf-8") as f:
            return f.read()

    def servers(self):
        return tomllib.loads(self.file_text()).get("mcp_servers", {})

    # -- tests

    def test_the_provider_dialog_lists_the_loopback_models(self):
        self.program.press_found(self.by_text("[data-card=connection] button", "Edit connection"))
        self.wait_for("[data-dialog=provider]", "provider dialog")
        self.program.press_found(self.by_text("[data-dialog=provider] button", "Next"))
        self.program.press("[data-dialog=provider] .cfg-model-row .btn")
        self.wait_for("[data-dialog=provider] select", "model select")
        options = self.js("return [...document.querySelectorAll('[data-dialog=provider] option')].map(o => o.value)")
        self.assertEqual(options, ["acme-large", "loop-a", "loop-b"])
        self.assertEqual(self.banners(), ["Fetched 2 models"])
        self.assertEqual(ModelsHandler.seen_keys, [f"Bearer {CHAT_KEY}"])

    def test_servers_are_added_renamed_toggled_and_deleted_in_the_file(self):
        self.tab("MCP & tools (1)")
        self.wait_for("[data-mcp=docs]", "server row")
        self.assertEqual(self.text("[data-mcp=docs] .cfg-mcp-line"), "npx -y docs-mcp")
        self.assertEqual(self.text("[data-mcp=docs] .tag"), "Contains sensitive fields")

        self.program.press_found(self.by_text("[data-card=mcp] button", "Add MCP"))
        self.wait_for("[data-dialog=mcp]", "new server dialog")
        self.set_value("[data-dialog=mcp] input", "search ")
        self.program.type_into("[data-dialog=mcp] input[placeholder='For example, npx']", "uvx")
        self.set_value("[data-dialog=mcp] textarea", "search-mcp\n\n  --port 9 ")
        self.program.press("[data-dialog=mcp] .btn.primary")
        self.wait_banner("MCP configuration saved")
        self.wait_closed()
        self.assertEqual(self.servers()["search"], {"enabled": True, "type": "stdio", "command": "uvx",
                                                    "args": ["search-mcp", "--port 9"]})

        self.program.press("[data-mcp=docs] .cfg-mcp-open")
        self.wait_for("[data-dialog=mcp] [data-note=sensitive-kept]", "edit dialog")
        self.set_value("[data-dialog=mcp] input", "docs2")
        self.program.press("[data-dialog=mcp] .btn.primary")
        wait_until(lambda: self.present("[data-mcp=docs2]"), what="renamed")
        self.wait_closed()
        servers = self.servers()
        self.assertNotIn("docs", servers)
        self.assertEqual(servers["docs2"]["env"], {"DOCS_TOKEN": ENV_SECRET})
        self.assertEqual(servers["docs2"]["args"], ["-y", "docs-mcp"])

        self.program.press("[data-mcp=docs2] [role=switch]")
        wait_until(lambda: self.servers()["docs2"].get("enabled") is False, what="disabled in the file")
        wait_until(lambda: self.js("return document.querySelector('[data-mcp=docs2] [role=switch]')"
                                   ".getAttribute('aria-checked')") == "false", what="switch off")
        self.assertEqual(self.servers()["docs2"]["env"], {"DOCS_TOKEN": ENV_SECRET})

        self.program.press("[data-mcp=search] button[aria-label='Delete search']")
        self.confirm()
        wait_until(lambda: not self.present("[data-mcp=search]"), what="row gone")
        self.assertEqual(sorted(self.servers()), ["docs2"])
        text = self.file_text()
        self.assertIn("# written by hand", text)
        self.assertIn("# the docs server; keep this comment", text)
        self.program.screenshot(os.path.join(ARTIFACTS, "codex-config-tools.png"))

    def test_saving_the_image_relay_installs_its_skills_and_its_models_can_be_fetched(self):
        self.tab("MCP & tools (1)")
        self.program.press_found(self.by_text("[data-card=image] button", "Configure image generation"))
        self.wait_for("[data-dialog=image]", "image dialog")
        fetch = "[data-dialog=image] .cfg-model-row .btn"
        self.assertTrue(self.js("return document.querySelector(arguments[0]).disabled", fetch))
        self.set_value("[data-dialog=image] input[type=url]", self.base)
        self.program.type_into("[data-dialog=image] input[type=password]", IMAGE_KEY)
        self.program.press("[data-dialog=image] .btn.primary")
        self.wait_banner("Image generation configuration saved")
        self.wait_closed()
        skills = os.path.join(self.codex_home, "skills")
        for folder in ("imagegen-relay", "ecom-single-image", "ecom-five-hero-images", "ecom-detail-set"):
            self.assertTrue(os.path.isfile(os.path.join(skills, folder, "SKILL.md")), folder)
        self.assertEqual(self.text("[data-card=image] h3"), "Configured")
        self.assertEqual(self.text("[data-card=image] [data-item=imageBaseUrl] dd"), self.base)

        self.program.press_found(self.by_text("[data-card=image] button", "Configure image generation"))
        self.wait_for("[data-dialog=image]", "image dialog again")
        self.assertEqual(self.js("return document.querySelector('[data-dialog=image] input[type=password]').value"), "")
        self.program.press(fetch)
        self.wait_for("[data-dialog=image] select", "image model select")
        options = self.js("return [...document.querySelectorAll('[data-dialog=image] option')].map(o => o.value)")
        self.assertEqual(options, ["gpt-image-2", "loop-a", "loop-b"])
        self.assertEqual(ModelsHandler.seen_keys, [f"Bearer {IMAGE_KEY}"])
        page = self.js("return document.documentElement.outerHTML + JSON.stringify({...localStorage})"
                       " + JSON.stringify({...sessionStorage})")
        self.assertNotIn(IMAGE_KEY, page)

    def test_the_raw_editor_masks_validates_saves_and_restore_undoes(self):
        self.tab("Advanced & recovery")
        self.wait_for("[data-card=diagnostics]", "diagnostics")
        self.assertEqual(self.text("[data-card=diagnostics] [data-item=configFile] .cfg-path"), self.config)
        restore = self.by_text("[data-card=diagnostics] button", "Restore previous version")
        self.assertTrue(self.js(f"return {restore}.disabled"))
        self.program.press_found(self.by_text("[data-card=diagnostics] button", "Edit raw configuration"))
        editor = "[data-dialog=raw] textarea"
        self.wait_for(editor, "raw editor")
        masked = self.js("return document.querySelector(arguments[0]).value", editor)
        self.assertIn('DOCS_TOKEN = "********"', masked)
        self.assertNotIn(ENV_SECRET, self.js("return document.documentElement.outerHTML"))
        self.assertNotIn(ENV_SECRET, masked)

        self.program.press("[data-dialog=raw] [role=switch]")
        self.wait_for(editor + ":not([readonly])", "unmasked editor")
        self.assertEqual(self.js("return document.querySelector(arguments[0]).value", editor), self.original)
        broken = self.original + "[broken\n"
        self.set_value(editor, broken)
        self.program.press_found(self.by_text("[data-dialog=raw] button", "Validate TOML"))
        wait_until(lambda: self.present(".cfg-banners .banner--err"), what="validation error")
        message = self.banners()[0]
        self.assertNotIn(message, ("", "The current TOML is invalid. Repair it in the advanced editor."))
        self.assertEqual(self.js("return document.querySelector(arguments[0]).value", editor), broken)
        self.program.press("[data-dialog=raw] .btn.primary")
        time.sleep(0.5)
        wait_until(lambda: not self.present("[data-dialog=raw] .is-spinning") and len(self.banners()) == 1,
                   what="refused save settled")
        self.assertTrue(self.present(".cfg-banners .banner--err"))
        self.assertTrue(self.present("[data-dialog=raw]"))
        self.assertEqual(self.file_text(), self.original)

        fixed = self.original + 'model_reasoning_effort = "low"\n'
        self.set_value(editor, fixed)
        self.program.press("[data-dialog=raw] .btn.primary")
        self.wait_banner("Configuration saved with a previous-version backup")
        self.wait_closed()
        self.assertEqual(self.file_text(), fixed)
        self.program.screenshot(os.path.join(ARTIFACTS, "codex-config-advanced.png"))

        self.program.press_found(restore)
        self.confirm()
        self.wait_banner("Previous configuration restored; the pre-restore content remains undoable")
        self.assertEqual(self.file_text(), self.original)
        self.program.press_found(restore)
        self.confirm()
        wait_until(lambda: self.file_text() == fixed, what="second restore undoes the first")


if __name__ == "__main__":
    unittest.main(verbosity=2)
