"""The page's frame in the real window: window modes, the remembered size and
the window events the shell sends to the page."""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))

# Records the events the shell sends to the page, then hands them on.
RECORD_EVENTS = (
    "window.__seen = [];"
    "const original = window.__TVQ_EMIT__;"
    "Object.defineProperty(window, '__TVQ_EMIT__', {configurable: true, value:"
    "  (name, payload) => { window.__seen.push([name, payload]);"
    "    return original && original(name, payload); }});")


def drop_keyboard_focus(display):
    """Takes the X keyboard focus away from every window, as switching to
    another application would."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError(f"cannot open display {display}")
    try:
        none, revert_to_none, current_time = 0, 0, 0
        xlib.XSetInputFocus(connection, none, revert_to_none, current_time)
    finally:
        xlib.XCloseDisplay(connection)  # flushes the request


class WindowFrameTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.program = Program(BINARY, self.display, self.sandbox)
        wait_until(lambda: self.program.execute("return !!document.querySelector('.win-btn--expand')"),
                   what="frame rendered")

    def tearDown(self):
        self.program.kill()
        if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
            print(self.program.console()[-4000:])
        self.sandbox.close()

    def rect(self):
        r = self.program.request("GET", "/window/rect")
        return (r["width"], r["height"])

    def mode(self):
        return self.program.execute(
            "return [document.documentElement.dataset.windowMode,"
            " document.documentElement.hasAttribute('data-window-mode-switching')]")

    def switch(self, button, mode, size):
        self.program.click(button)
        wait_until(lambda: self.mode() == [mode, False], what=f"{mode} mode")
        wait_until(lambda: self.rect() == size, what=f"{mode} size {size}")

    def test_expand_gives_the_wide_window_with_the_rail(self):
        self.switch(".win-btn--expand", "expanded", (1240, 820))
        self.assertTrue(self.program.execute("return !!document.querySelector('.rail .rail-item.active')"))
        self.assertIn("window mode applied mode=Expanded size=1240x820", self.program.log())
        self.program.screenshot(os.path.join(ARTIFACTS, "expanded-window.png"))
        self.switch(".rail-collapse", "compact", (400, 640))
        self.assertFalse(self.program.execute("return !!document.querySelector('.rail')"))

    def test_a_resized_window_is_remembered_for_the_next_expand(self):
        self.switch(".win-btn--expand", "expanded", (1240, 820))
        self.program.request("POST", "/window/rect", {"width": 1100, "height": 760})
        wait_until(lambda: self.rect() == (1100, 760), what="resized window")
        wait_until(lambda: self.program.execute(
            "return localStorage.getItem('tvq.windowSize.expanded.v2')") == '{"width":1100,"height":760}',
            what="remembered size")
        self.switch(".rail-collapse", "compact", (400, 640))
        self.switch(".win-btn--expand", "expanded", (1100, 760))
        self.assertIn("window mode applied mode=Expanded size=1100x760", self.program.log())

    def test_focusing_the_window_reaches_the_page(self):
        self.program.execute(RECORD_EVENTS)
        drop_keyboard_focus(self.display.name)
        time.sleep(0.3)
        self.program.execute("window.__seen.length = 0")
        # A second start brings the running window to the front and focuses it.
        env = dict(self.program.env)
        env.pop("WEBKIT_INSPECTOR_SERVER")
        second = subprocess.run([BINARY], env=env, cwd=self.sandbox.home, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stdout.decode(errors="replace"))
        seen = wait_until(lambda: [e for e in self.program.execute("return window.__seen")
                                   if e[0] == "window://focus"], what="focus event")
        self.assertEqual(seen[0], ["window://focus", None])


if __name__ == "__main__":
    unittest.main(verbosity=2)
