"""The main window end to end: scheme, policy, guards, storage, screenshot."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, free_port, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))
APP_ORIGIN = "tessarin://localhost"


class MainWindowTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.program = Program(BINARY, self.display, self.sandbox)

    def tearDown(self):
        self.program.kill()
        if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
            print(self.program.console()[-4000:])
        self.sandbox.close()

    def test_page_comes_from_the_app_scheme_with_the_policy(self):
        self.assertEqual(self.program.url(), APP_ORIGIN + "/index.html")
        self.assertTrue(self.program.execute("return window.isSecureContext"))
        self.assertEqual(self.program.execute("return document.querySelectorAll('script[src]').length > 0"), True)
        # A script injected into the served page does not run: scripts are
        # admitted only by the hashes the page is served with.
        ran = self.program.execute(
            "const s = document.createElement('script');"
            "s.textContent = 'window.__inlineRan = true';"
            "document.body.appendChild(s);"
            "return window.__inlineRan === true")
        self.assertFalse(ran)

    def test_fetch_sees_the_content_type_header(self):
        script = ("const done = arguments[arguments.length - 1];"
                  "const js = document.querySelector('script[src]').getAttribute('src');"
                  "Promise.all(['/index.html', '/missing-page', js].map(p => fetch(p)))"
                  ".then(rs => done(rs.map(r => [r.status, r.headers.get('content-type')])),"
                  " e => done(String(e)));")
        answers = self.program.request("POST", "/execute/async", {"script": script, "args": []})
        self.assertEqual(answers, [[200, "text/html"], [200, "text/html"], [200, "text/javascript"]])

    def test_screens_load_when_first_opened_under_the_policy(self):
        # Screens other than the home are chunks of their own, loaded on first
        # opening: each must pass the page's policy and come with its type.
        self.program.execute(
            "window.__violations = [];"
            "document.addEventListener('securitypolicyviolation',"
            " e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));")
        loaded = ("return [...document.querySelectorAll('link[href], script[src]')]"
                  ".map(e => e.getAttribute('href') || e.getAttribute('src'))")
        self.assertFalse([p for p in self.program.execute(loaded) if "ConfigScreen-" in p])
        wait_until(lambda: self.program.execute("return !!document.querySelector('.win-btn--expand')"),
                   what="frame")
        self.program.press(".win-btn--expand")
        for rail, title in (("config", "Codex configuration"), ("themes", "Skins"), ("settings", "Settings")):
            self.program.press(f"[data-rail={rail}]")
            wait_until(lambda: self.program.execute(
                f"return document.querySelector('[data-view={rail}] .navbar-title')?.textContent") == title,
                what=f"{rail} screen")
        self.assertTrue(self.program.execute(
            "return [...document.styleSheets].some(s => (s.href || '').includes('/assets/ConfigScreen-'))"))
        self.assertEqual(self.program.execute("return window.__violations"), [])
        chunks = [p for p in self.program.execute(loaded)
                  if p.startswith("/assets/") and p.endswith((".js", ".css"))]
        self.assertTrue([p for p in chunks if "ConfigScreen-" in p and p.endswith(".css")], chunks)
        script = ("const done = arguments[arguments.length - 1];"
                  "Promise.all(arguments[0].map(p => fetch(p).then(r => [p, r.status, r.headers.get('content-type')])))"
                  ".then(done, e => done(String(e)));")
        answers = self.program.request("POST", "/execute/async", {"script": script, "args": [chunks]})
        for path, status, kind in answers:
            self.assertEqual((status, kind), (200, "text/css" if path.endswith(".css") else "text/javascript"), path)

    def test_window_is_undecorated_and_centred(self):
        rect = self.program.request("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (400, 640))
        self.assertEqual((rect["x"], rect["y"]), ((1920 - 400) // 2, (1080 - 640) // 2))
        # Shown only after the safety gate passed and the page answered the
        # readiness handshake (whichever came last restores the window).
        log = self.program.log()
        gate = log.index("disabled native WebView2 browser accelerators")
        self.assertIn("frontend ready lang=en generation=1", log)
        self.assertLess(gate, log.index("main window restored reason="))
        png = self.program.screenshot(os.path.join(ARTIFACTS, "main-window.png"), required=True)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        self.assertEqual((width, height), (400, 640))

    def test_navigation_off_origin_is_blocked(self):
        # A loopback port where nothing listens: the guard must stop the
        # navigation before any request is made.
        self.program.execute(f"location.href = 'http://127.0.0.1:{free_port()}/elsewhere'")
        wait_until(lambda: "blocked top-level webview navigation scheme=http host=127.0.0.1"
                   in self.sandbox.log_text(), what="navigation block log line")
        time.sleep(0.3)
        self.assertEqual(self.program.url(), APP_ORIGIN + "/index.html")
        # Within the origin, navigation is allowed.
        self.program.execute("location.href = '/index.html?again=1'")
        wait_until(lambda: self.program.url() == APP_ORIGIN + "/index.html?again=1",
                   what="in-origin navigation")

    def test_window_open_opens_nothing(self):
        # Without a user gesture the web view refuses on its own.
        opened = self.program.execute(
            "return window.open('" + APP_ORIGIN + "/index.html', '_blank') === null")
        self.assertTrue(opened)
        # A real click on a _blank link reaches the new-window guard.
        self.program.execute(
            "const a = document.createElement('a'); a.id = 'popup'; a.textContent = 'open';"
            "a.href = 'https://example.invalid/'; a.target = '_blank';"
            "a.style = 'position:fixed;left:10px;top:10px;font-size:40px';"
            "document.body.appendChild(a);")
        element = self.program.request("POST", "/element", {"using": "css selector", "value": "#popup"})
        self.program.request("POST", f"/element/{next(iter(element.values()))}/click", {})
        wait_until(lambda: "blocked webview new-window request scheme=https host=example.invalid"
                   in self.sandbox.log_text(), what="new-window log line")
        self.assertEqual(len(self.program.request("GET", "/window/handles")), 1)
        self.assertEqual(self.program.url(), APP_ORIGIN + "/index.html")

    def test_readiness_answers_through_the_bridge(self):
        readiness = self.program.execute("return window.__TVQ_FRONTEND_READY__")
        self.assertEqual(readiness["generation"], 1)
        self.assertRegex(readiness["token"],
                         r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertTrue(self.program.execute("return Object.isFrozen(window.__TVQ_FRONTEND_READY__)"))
        stale = self.program.call("frontend_ready",
                                  {"lang": "en", "generation": 1, "token": "not-the-token"})
        self.assertEqual(stale, {"id": 7, "err": "stale frontend readiness token"})
        again = self.program.call("frontend_ready", {"lang": "en", **readiness})
        self.assertEqual(again, {"id": 7, "ok": None})
        self.assertEqual(self.program.call("no_such_command", {}),
                         {"id": 7, "err": "Command no_such_command not found"})

    def test_window_modes_resize_the_real_window(self):
        expanded = self.program.call("set_window_mode", {"mode": "expanded"})
        self.assertEqual(expanded, {"id": 7, "ok": {"mode": "expanded", "width": 1240.0,
                                                     "height": 820.0}})
        wait_until(lambda: self.rect()[2:] == (1240, 820), what="expanded size")
        # The old centre is kept: (760 + 200, 220 + 320) -> (960 - 620, 540 - 410).
        self.assertEqual(self.rect()[:2], (340, 130))
        compact = self.program.call("set_window_mode", {"mode": "compact", "width": 999})
        self.assertEqual(compact, {"id": 7, "ok": {"mode": "compact", "width": 400.0,
                                                    "height": 640.0}})
        wait_until(lambda: self.rect() == (760, 220, 400, 640), what="compact size")
        self.assertEqual(self.program.call("set_window_mode", {"mode": "huge"}),
                         {"id": 7, "err": "invalid args `mode` for command `set_window_mode`: "
                                          "unknown variant `huge`, expected `compact` or `expanded`"})
        self.assertIn("window mode applied mode=Expanded size=1240x820 pos=340,130",
                      self.program.log())

    def rect(self):
        r = self.program.request("GET", "/window/rect")
        return (r["x"], r["y"], r["width"], r["height"])

    def test_framework_operations_pass_the_access_table(self):
        self.assertEqual(self.program.call("window.scaleFactor", {}), {"id": 7, "ok": 1.0})
        self.assertEqual(self.program.call("window.setTitle", {"title": "x"}),
                         {"id": 7, "err": "Command window.setTitle not allowed by ACL"})
        self.assertEqual(self.program.call("event.listen", {"event": "app://quit-blocked"}),
                         {"id": 7, "ok": None})

    def test_local_storage_survives_a_restart(self):
        self.program.execute("localStorage.setItem('tvq.e2e', 'kept across restarts')")
        self.assertEqual(self.program.stop(), 0)
        self.program = Program(BINARY, self.display, self.sandbox)
        self.assertEqual(self.program.execute("return localStorage.getItem('tvq.e2e')"),
                         "kept across restarts")
        self.assertEqual(self.program.stop(), 0)
        self.assertIn("Tessarin exiting code=0", self.sandbox.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
