"""Drives the real program under Xvfb through WebKitWebDriver.

The program is started by the harness with a sandboxed home, the test-only
automation switch and a loopback inspector port; WebKitWebDriver attaches to
that port and speaks plain W3C WebDriver over HTTP on loopback.
"""
import base64
import ctypes
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request


def _ephemeral_ports_start():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A free port below the range the system hands out for outgoing
    connections: a port from that range, free when chosen, could become the
    local end of another test's connection before the program bound it (the
    program then never listened, and the test waited out its start)."""
    high = _ephemeral_ports_start()
    low = max(1024, high - 12000)
    for _ in range(200 if low < high else 0):
        port = random.randrange(low, high)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A sanitizer build starting WebKit while other suites run beside it can
# take well over the usual 20 s to open its ports and show its window.
START_TIMEOUT = 120.0


def by_text(selector, text):
    """A script expression for the first element of `selector` whose trimmed text is `text`."""
    return (f"[...document.querySelectorAll({json.dumps(selector)})]"
            f".find(el => el.textContent.trim() === {json.dumps(text)})")


# Every wait here is for an event; its limit only ends a hang. A sanitizer
# build's web engine on two loaded cores takes minutes where a quiet machine
# takes seconds, so no wait gives up sooner than this, whatever it asks for.
SHORTEST_LIMIT = 180.0


def wait_until(predicate, timeout=SHORTEST_LIMIT, step=0.05, what="condition"):
    deadline = time.monotonic() + max(timeout, SHORTEST_LIMIT)
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


class Display:
    """A private Xvfb server (1920x1080).

    It never resets: by default Xvfb resets when its last client leaves, and
    a program started while a loaded machine is still resetting it could not
    open the display.
    """

    def __init__(self):
        self.errors = tempfile.TemporaryFile()
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=self.errors)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.proc.wait(timeout=10)
            raise AssertionError(f"Xvfb ended with {self.proc.returncode} before naming its display:\n"
                                 f"{self.output()}")
        self.name = ":" + number

    def output(self):
        """What Xvfb printed so far."""
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")[-4000:]

    def state(self):
        """Whether the server still runs, for a failure that could be the display's."""
        code = self.proc.poll()
        if code is None:
            return f"Xvfb {self.name} still runs"
        return f"Xvfb {self.name} ended with {code}:\n{self.output()}"

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.errors.close()


class Sandbox:
    """A fresh home with the user folders inside it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tvq-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        os.makedirs(self.data_home)
        runtime = os.path.join(self.root, "run")
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("https_proxy", "http_proxy", "all_proxy", "no_proxy")}
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "CODEX_HOME": os.path.join(self.home, ".codex"),
            "ASAN_OPTIONS": "detect_leaks=0",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            # Links and folders the page opens reach no real browser.
            "TVQ_TEST_OPENER": "true",
        })

    @property
    def log_file(self):
        return os.path.join(self.data_home, "com.zorv.tessarin", "logs", "zorv-tessarin.log")

    def log_text(self):
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        # The web engine's storage process can outlive the program by a
        # moment and write its folders again after a removal.
        for _ in range(30):
            shutil.rmtree(self.root, ignore_errors=True)
            time.sleep(0.1)
            if not os.path.exists(self.root):
                return


class Program:
    """The program under test, with a WebDriver session attached to it."""

    def __init__(self, binary, display, sandbox, extra_env=None, wait_shown=True, args=()):
        self.inspector_port = free_port()
        self.driver_port = free_port()
        env = dict(sandbox.env)
        # The page's readiness answer is awaited as long as the window's start:
        # the product's 10 s are a deadline a loaded machine missed, and the
        # shell then falls back to native dialogs a test does not expect.
        env.update({"DISPLAY": display.name, "TVQ_TEST_AUTOMATION": "1",
                    "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{self.inspector_port}",
                    "TVQ_TEST_READINESS_TIMEOUT_MS": str(int(START_TIMEOUT * 1000))})
        env.update(extra_env or {})
        self.output = tempfile.TemporaryFile()
        self.env = env
        self.display = display
        self.proc = subprocess.Popen([binary, *args], env=env, stdout=self.output,
                                     stderr=subprocess.STDOUT)
        self.driver = None
        self.session = None
        self.sandbox = sandbox
        self.log_start = len(sandbox.log_text())
        try:
            self._attach(env)
            if wait_shown:
                wait_until(lambda: "main window restored reason=" in self.log(), timeout=START_TIMEOUT,
                           what="window shown")
        except Exception:
            self.kill()
            raise

    def _attach(self, env):
        # A program that ended (or never opened the port) says why in its
        # output; the failure carries it, since the test never got a program
        # whose console its tear-down could print.
        try:
            wait_until(lambda: self._port_open(self.inspector_port) or self.proc.poll() is not None,
                       timeout=START_TIMEOUT, what="inspector port")
        except AssertionError as error:
            raise AssertionError(f"{error} (port {self.inspector_port}); the program's output:\n"
                                 f"{self.console()[-4000:]}") from None
        if self.proc.poll() is not None:
            raise AssertionError(f"the program ended with {self.proc.returncode} before its inspector port "
                                 f"opened ({self.display.state()}); its output:\n{self.console()[-4000:]}")
        # The driver's port is free when chosen, but a server of another test
        # running beside this one can take it before WebKitWebDriver binds it;
        # the session request then reaches that server. A new port is tried.
        for attempt in range(3):
            self.driver = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.driver_port}",
                 f"--target=127.0.0.1:{self.inspector_port}"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: self._port_open(self.driver_port) or self.driver.poll() is not None,
                       timeout=START_TIMEOUT, what="driver port")
            try:
                if self.driver.poll() is not None:
                    raise ConnectionError(f"WebKitWebDriver exited with {self.driver.returncode}")
                answer = self.request("POST", "/session", {"capabilities": {}}, with_session=False)
                break
            except (ConnectionError, http.client.HTTPException, urllib.error.URLError):
                if attempt == 2:
                    raise
                self.driver.kill()
                self.driver.wait()
                self.driver_port = free_port()
        self.session = answer["sessionId"]
        wait_until(lambda: self.execute("return document.readyState") == "complete",
                   timeout=START_TIMEOUT, what="page load")

    def log(self):
        """This run's part of the log file."""
        return self.sandbox.log_text()[self.log_start:]

    @staticmethod
    def _port_open(port):
        with socket.socket() as s:
            s.settimeout(0.2)
            return s.connect_ex(("127.0.0.1", port)) == 0

    def request(self, method, path, body=None, with_session=True):
        url = f"http://127.0.0.1:{self.driver_port}"
        if with_session:
            url += f"/session/{self.session}"
        url += path
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.read().decode()}") from None

    def execute(self, script, *args):
        return self.request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def url(self):
        return self.request("GET", "/url")

    def text(self, selector):
        """The text of the first element a CSS selector finds, or None."""
        return self.execute("const el = document.querySelector(arguments[0]); return el ? el.textContent : null",
                            selector)

    def element(self, selector):
        """The WebDriver reference of the first element matching a CSS selector."""
        found = self.request("POST", "/element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def click(self, selector):
        """Clicks as a user would (scrolled into view, pointer events) the element a selector finds."""
        self.request("POST", f"/element/{self.element(selector)}/click", {})

    def click_found(self, expression):
        """Clicks the element a script expression returns, for elements CSS cannot name (by text)."""
        found = self.execute(f"return {expression}")
        if not found:
            raise AssertionError(f"no element for {expression}")
        self.request("POST", f"/element/{next(iter(found.values()))}/click", {})

    # An element a user could press now: present, enabled, outside any inert
    # region, and not inside a sheet that is still rising or leaving.
    # Pressing a control of a rising sheet, or one the page has disabled
    # while it finishes earlier work, is silently lost on a loaded machine.
    _READY = """
const el = arguments[0];
if (!el || !el.isConnected || el.disabled || el.closest('[inert]')) return false;
const scrim = el.closest('.sheet-scrim');
if (!scrim) return true;
if (!scrim.classList.contains('is-open')) return false;
return !scrim.getAnimations({subtree: true}).some(
  (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity);
"""

    # What a control that never became ready looked like, for the failure message.
    _STATE = """
const el = arguments[0];
if (!el) return 'absent';
const scrim = el.closest('.sheet-scrim');
const running = scrim ? scrim.getAnimations({subtree: true}).filter((a) => a.playState === 'running').length : 0;
return JSON.stringify({connected: el.isConnected, disabled: !!el.disabled, inert: !!el.closest('[inert]'),
  sheet: scrim ? (scrim.classList.contains('is-open') ? 'open' : 'not open') : 'none', runningAnimations: running,
  focused: document.activeElement ? document.activeElement.outerHTML.slice(0, 120) : null,
  fields: el.closest('[role=dialog]') ? [...el.closest('[role=dialog]').querySelectorAll('input, textarea')].map((f) => f.value) : []});
"""

    def wait_ready(self, selector, timeout=30.0, what="ready to press"):
        """Waits until a user could use the element a CSS selector finds; on
        timeout the message says what stood in the way."""
        query = f"document.querySelector({json.dumps(selector)})"
        ready = f"return (function() {{ {self._READY} }}).call(null, {query})"
        try:
            wait_until(lambda: self.execute(ready), timeout=timeout, what=f"{selector} {what}")
        except AssertionError as timed_out:
            state = self.execute(f"return (function() {{ {self._STATE} }}).call(null, {query})")
            raise AssertionError(f"{timed_out}; its state: {state}") from None

    def press(self, selector, timeout=30.0):
        """Clicks the element a CSS selector finds once a user could press it."""
        self.wait_ready(selector, timeout)
        self.click(selector)

    def press_found(self, expression, timeout=30.0):
        """Like press, for an element a script expression returns."""
        ready = f"return (function() {{ {self._READY} }}).call(null, {expression})"
        wait_until(lambda: self.execute(ready), timeout=timeout, what=f"{expression} ready to press")
        self.click_found(expression)

    def choose(self, selector, value, timeout=30.0):
        """Picks an option of a select once a user could reach it, as the
        select's own change would, and waits until the page shows it."""
        ready = f"return (function() {{ {self._READY} }}).call(null, document.querySelector({json.dumps(selector)}))"
        wait_until(lambda: self.execute(ready), timeout=timeout, what=f"{selector} ready to choose")
        self.execute("const el = document.querySelector(arguments[0]);"
                     "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[1]);"
                     "el.dispatchEvent(new Event('change', {bubbles: true}));", selector, value)
        wait_until(lambda: self.execute("return document.querySelector(arguments[0]).value", selector) == value,
                   timeout=timeout, what=f"{selector} showing {value}")

    def type_into(self, selector, text):
        """Types as a user would, once the field is usable and the page has
        placed its own first focus: keys sent while a rising sheet moves the
        focus land in another field."""
        self.wait_ready(selector, what="ready to type into")
        before = self.execute("return document.querySelector(arguments[0]).value", selector)
        self.request("POST", f"/element/{self.element(selector)}/value", {"text": text})
        wait_until(lambda: self.execute("return document.querySelector(arguments[0]).value", selector) == before + text,
                   what=f"{selector} showing what was typed")

    # WebKit's driver captures after the page's next paint, and a page at
    # rest never paints again: the capture then waits out the driver's
    # timeout. While a capture is asked for, a pixel-sized transparent mark
    # changes colour every frame, which makes each frame paint without
    # changing what the window shows.
    _PAINT_PULSE_START = """
        if (window.__tvqPaintPulse) return;
        const mark = document.createElement('div');
        mark.setAttribute('aria-hidden', 'true');
        mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
        document.documentElement.appendChild(mark);
        window.__tvqPaintPulse = true;
        let flip = false;
        const tick = () => {
          if (!window.__tvqPaintPulse) { mark.remove(); return; }
          flip = !flip;
          mark.style.backgroundColor = flip ? 'rgba(0, 0, 0, 0)' : 'rgba(255, 255, 255, 0)';
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
    """

    def screenshot(self, path, required=False):
        """Saves a picture of the window for review. Most callers keep it as
        an artifact only: a capture that times out on a loaded machine says
        nothing of the program."""
        try:
            self.execute(self._PAINT_PULSE_START)
            try:
                data = base64.b64decode(self.request("GET", "/screenshot"))
            finally:
                self.execute("window.__tvqPaintPulse = false")
        except TimeoutError:
            if required:
                raise
            print(f"screenshot not taken (driver timed out): {path}", file=sys.stderr)
            return None
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return data

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Asks the program to end; returns its exit code."""
        if self.session:
            try:
                self.request("DELETE", "")
            except Exception:
                pass
            self.session = None
        if self.driver:
            self.driver.terminate()
            self.driver.wait(timeout=10)
            self.driver = None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)

    def call(self, cmd, args):
        """Sends one command through the page's bridge; returns the reply object."""
        script = ("const done = arguments[arguments.length - 1];"
                  "window.webkit.messageHandlers.tvq.postMessage(JSON.stringify("
                  "{id: 7, cmd: arguments[0], args: arguments[1]}))"
                  ".then(reply => done(typeof reply === 'string' ? JSON.parse(reply) : reply),"
                  " error => done({rejected: String(error)}));")
        return self.request("POST", "/execute/async", {"script": script, "args": [cmd, args]})

    def kill(self):
        for proc in (self.driver, self.proc):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
        self.output.close()

    def console(self):
        if self.output.closed:
            return ""
        self.output.seek(0)
        return self.output.read().decode(errors="replace")


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class X11:
    """The display seen from outside, as a user would: its shown windows,
    which window a dialog belongs to, and key presses (libX11 and XTest,
    which GTK already brings along)."""

    IS_VIEWABLE = 2
    RETURN = 0xff0d

    def __init__(self, display_name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                ctypes.POINTER(_WindowAttributes)]
        self.x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError(f"cannot open display {display_name}")

    def close(self):
        self.x.XCloseDisplay(self.display)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return found

    def name(self, window):
        text = ctypes.c_char_p()
        if not self.x.XFetchName(self.display, window, ctypes.byref(text)) or not text.value:
            return None
        value = text.value.decode(errors="replace")
        self.x.XFree(text)
        return value

    def transient_for(self, window):
        owner = ctypes.c_ulong()
        return owner.value if self.x.XGetTransientForHint(self.display, window, ctypes.byref(owner)) else None

    def shown_windows(self, title):
        """Top-level windows with this title that are on screen."""
        found = []
        for window in self._children(self.x.XDefaultRootWindow(self.display)):
            attributes = _WindowAttributes()
            if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state == self.IS_VIEWABLE and self.name(window) == title:
                found.append(window)
        return found

    def clipboard_text(self, timeout=20.0):
        """The text the CLIPBOARD selection's owner hands out, or None when it has none."""
        x = self.x
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_ulong, ctypes.c_ulong]
        x.XCheckTypedWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        window = x.XCreateSimpleWindow(self.display, x.XDefaultRootWindow(self.display), 0, 0, 1, 1, 0, 0, 0)
        try:
            clipboard = x.XInternAtom(self.display, b"CLIPBOARD", 0)
            utf8 = x.XInternAtom(self.display, b"UTF8_STRING", 0)
            target = x.XInternAtom(self.display, b"TVQ_CLIPBOARD", 0)
            x.XConvertSelection(self.display, clipboard, utf8, target, window, 0)
            x.XSync(self.display, 0)
            event = (ctypes.c_long * 24)()
            selection_notify = 31
            deadline = time.monotonic() + timeout
            while not x.XCheckTypedWindowEvent(self.display, window, selection_notify, event):
                if time.monotonic() > deadline:
                    raise AssertionError("no answer from the clipboard's owner")
                time.sleep(0.05)
            if event[7] == 0:  # XSelectionEvent.property: None when refused
                return None
            kind, form = ctypes.c_ulong(), ctypes.c_int()
            count, left, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            x.XGetWindowProperty(self.display, window, target, 0, 1 << 24, 1, 0, ctypes.byref(kind),
                                 ctypes.byref(form), ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
            if not data:
                return None
            text = ctypes.string_at(data, count.value).decode("utf-8", errors="replace")
            x.XFree(data)
            return text
        finally:
            x.XDestroyWindow(self.display, window)
            x.XSync(self.display, 0)

    def press_return_in(self, window):
        self.x.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
        self.x.XSync(self.display, 0)
        code = self.x.XKeysymToKeycode(self.display, self.RETURN)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XSync(self.display, 0)


class DisplayTestCase(unittest.TestCase):
    """One Xvfb display shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()


class SandboxedProgramCase(DisplayTestCase):
    """A test of the program in a fresh sandbox; set self.program to the
    program started, and a failing test prints its console."""

    def setUp(self):
        self.sandbox = Sandbox()
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
            if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
                print(self.program.console()[-4000:])
        self.sandbox.close()
