"""What the Windows real-window tests share: the helper that keeps a
simulated Windows machine (its stand-in PowerShell, the loopback release
mirror and the Codex test packages), and a test case that starts the real
program as that machine, with the page seeing Windows."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
WORLD = os.environ["TVQ_WINDOWS_WORLD"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))
# A sanitizer build installing while other suites run beside it is slow.
LONG = 120.0

HERO = "document.querySelector('[data-view=home] :is(.hero-title, .home-error-title)')?.textContent ?? null"

# Every text the progress bar shows from now on, in order.
RECORD_PROGRESS = """
window.__progressSeen = [];
new MutationObserver(() => {
  const bar = document.querySelector('.progress-bar');
  const text = bar ? bar.getAttribute('aria-valuetext') : null;
  const seen = window.__progressSeen;
  if (text && seen[seen.length - 1] !== text) seen.push(text);
}).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
"""


class WindowsWorld:
    """The helper program, started in the sandbox with its user folders."""

    def __init__(self, sandbox):
        env = dict(sandbox.env)
        # The simulated host's own folder lies inside the sandbox.
        env["TMPDIR"] = sandbox.root
        self.proc = subprocess.Popen([WORLD], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the Windows world did not start")
        self.host = json.loads(line)

    def ask(self, what, **args):
        self.proc.stdin.write(json.dumps({"do": what, **args}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "err" in answer:
            raise AssertionError(f"{what}: {answer['err']}")
        return answer["ok"]

    def requests(self):
        return self.ask("requests")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def windows_sandbox():
    """A sandbox whose user has the Windows profile folders as well."""
    sandbox = Sandbox()
    sandbox.env.update({
        "USERPROFILE": sandbox.home,
        "APPDATA": os.path.join(sandbox.home, "AppData", "Roaming"),
        "LOCALAPPDATA": os.path.join(sandbox.home, "AppData", "Local"),
    })
    return sandbox


class WindowsCase(DisplayTestCase):

    def setUp(self):
        self.sandbox = windows_sandbox()
        self.world = WindowsWorld(self.sandbox)
        self.program = None
        self.settings_file = os.path.join(self.sandbox.root, "windows-host.json")
        self.answer_folder_dialog(None)
        self.default_root = os.path.join(self.sandbox.home, "AppData", "Local", "Programs", "Codex")
        self.started_from = [self.default_root]

    def tearDown(self):
        failed = any(error for _, error in self._outcome.result.errors + self._outcome.result.failures)
        if self.program:
            if failed:
                self.program.screenshot(os.path.join(ARTIFACTS, f"failed-{self._testMethodName}.png"))
            self.program.kill()
            if failed:
                print(self.program.console()[-6000:])
                print(self.program.log()[-8000:])
        try:
            for folder in self.started_from:
                self.world.ask("close", folder=folder)
        finally:
            self.world.close()
            self.sandbox.close()

    def answer_folder_dialog(self, folder):
        """What the folder dialog answers from now on: a path, or a cancel."""
        settings = {key: self.world.host[key] for key in ("stateFolder", "caBundle", "releaseBase", "releaseMirror")}
        settings["folderDialog"] = folder
        with open(self.settings_file + ".new", "w", encoding="utf-8") as f:
            json.dump(settings, f)
        os.replace(self.settings_file + ".new", self.settings_file)

    def start(self):
        if self.program:
            self.assertEqual(self.program.stop(), 0)
        self.program = Program(BINARY, self.display, self.sandbox,
                               extra_env={"TVQ_TEST_SIMULATED_WINDOWS": self.settings_file})
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")

    def js(self, expression, *args):
        return self.program.execute(f"return {expression}", *args)

    def wait_js(self, expression, what, timeout=LONG):
        return wait_until(lambda: self.js(expression), timeout=timeout, what=what)

    def press(self, selector, timeout=LONG):
        """Presses once a user could, and once the home's entrance has shown it."""
        self.wait_js(f"document.querySelector({json.dumps(selector)})?.checkVisibility("
                     "{opacityProperty: true, visibilityProperty: true}) === true", f"{selector} shown", timeout)
        self.program.press(selector, timeout=timeout)

    def hero(self):
        return self.js(HERO)

    def wait_hero(self, text, timeout=LONG):
        try:
            wait_until(lambda: self.hero() == text, timeout=timeout, what=f"home showing {text}")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; it shows {self.hero()!r}") from None

    def panel_title(self):
        return self.js("document.querySelector('.progress-panel .hero-title')?.textContent ?? null")

    def wait_panel(self, text, timeout=LONG):
        wait_until(lambda: self.panel_title() == text, timeout=timeout, what=f"progress panel {text}")

    def result_title(self):
        return self.js("document.querySelector('.result-bar strong')?.textContent ?? null")

    def wait_result(self, text, timeout=LONG):
        try:
            wait_until(lambda: self.result_title() == text, timeout=timeout, what=f"result {text}")
        except AssertionError as timed_out:
            detail = self.js("document.querySelector('.result-bar')?.textContent ?? null")
            raise AssertionError(f"{timed_out}; the result bar: {detail!r}") from None

    def wait_ok_result(self, timeout=LONG):
        """The title of a result bar in the ok tone."""
        wait_until(lambda: self.js("!!document.querySelector('.result-bar')"), timeout=timeout, what="a result")
        detail = self.js("document.querySelector('.result-bar').textContent")
        self.assertTrue(self.js("!!document.querySelector('.result-bar--ok')"), detail)
        return self.result_title()

    def record_progress(self):
        self.program.execute(RECORD_PROGRESS)

    def progress_seen(self):
        return self.js("window.__progressSeen")

    def marker(self):
        return self.js("sessionStorage.getItem('tvq.win.provenance-recovery')")

    def shot(self, name):
        self.program.screenshot(os.path.join(ARTIFACTS, f"win-{name}.png"))

    def actions(self):
        return self.js("[...document.querySelectorAll('[data-view=home] .home-actions > *')]"
                       ".map(b => b.textContent.trim())")
