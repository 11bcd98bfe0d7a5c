"""Drives the real program under Xvfb through WebKitWebDriver.

The program is started by the harness with a sandboxed home, the test-only
automation switch and a loopback inspector port; WebKitWebDriver attaches to
that port and speaks plain W3C WebDriver over HTTP on loopback.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


class Display:
    """A private Xvfb server (1920x1080)."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.name = ":" + pipe.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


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
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """The program under test, with a WebDriver session attached to it."""

    def __init__(self, binary, display, sandbox, extra_env=None, wait_shown=True, args=()):
        self.inspector_port = free_port()
        self.driver_port = free_port()
        env = dict(sandbox.env)
        env.update({"DISPLAY": display.name, "TVQ_TEST_AUTOMATION": "1",
                    "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{self.inspector_port}"})
        env.update(extra_env or {})
        self.output = tempfile.TemporaryFile()
        self.env = env
        self.proc = subprocess.Popen([binary, *args], env=env, stdout=self.output,
                                     stderr=subprocess.STDOUT)
        self.driver = None
        self.session = None
        self.sandbox = sandbox
        self.log_start = len(sandbox.log_text())
        try:
            self._attach(env)
            if wait_shown:
                wait_until(lambda: "main window restored reason=" in self.log(), what="window shown")
        except Exception:
            self.kill()
            raise

    def _attach(self, env):
        wait_until(lambda: self._port_open(self.inspector_port), what="inspector port")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.driver_port}",
             f"--target=127.0.0.1:{self.inspector_port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self._port_open(self.driver_port), what="driver port")
        answer = self.request("POST", "/session", {"capabilities": {}}, with_session=False)
        self.session = answer["sessionId"]
        wait_until(lambda: self.execute("return document.readyState") == "complete",
                   what="page load")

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

    def type_into(self, selector, text):
        self.request("POST", f"/element/{self.element(selector)}/value", {"text": text})

    def screenshot(self, path):
        data = base64.b64decode(self.request("GET", "/screenshot"))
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


class DisplayTestCase(unittest.TestCase):
    """One Xvfb display shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
