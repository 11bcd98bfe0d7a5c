"""Program entry end to end: one instance, hand-over, deep links, start line."""
import fcntl
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
LINK = "zorvcodex://skin/install?id=ver_0123456789abcdef0123"


class ProgramEntryTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
        self.sandbox.close()

    def test_start_line_links_and_scheme_registration(self):
        self.program = Program(BINARY, self.display, self.sandbox, args=[LINK])
        self.assertIn("Tessarin v0.5.9 starting (os=linux, arch=x86_64)", self.program.log())
        self.assertEqual(self.program.call("deepLink.getCurrent", {}), {"id": 7, "ok": [LINK]})
        entry = os.path.join(self.sandbox.data_home, "applications", "zorv-tessarin.desktop")
        with open(entry) as f:
            self.assertIn("MimeType=x-scheme-handler/zorvcodex;", f.read())
        with open(os.path.join(self.sandbox.home, ".config", "mimeapps.list")) as f:
            self.assertIn("x-scheme-handler/zorvcodex=zorv-tessarin.desktop", f.read())

    def test_second_start_hands_over_and_exits(self):
        self.program = Program(BINARY, self.display, self.sandbox)
        self.assertEqual(self.program.call("deepLink.getCurrent", {}), {"id": 7, "ok": None})
        # The page guards its emit global against plain assignment.
        self.program.execute(
            "window.__seen = [];"
            "const original = window.__TVQ_EMIT__;"
            "Object.defineProperty(window, '__TVQ_EMIT__', {configurable: true, value:"
            "  (name, payload) => { window.__seen.push([name, payload]);"
            "    return original && original(name, payload); }});")
        second = subprocess.run([BINARY, LINK], env=self.later_start_env(), cwd=self.sandbox.home,
                                capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stdout.decode(errors="replace"))
        wait_until(lambda: "single-instance activation requested args_count=2 cwd_present=true"
                   in self.program.log(), what="activation line")
        seen = wait_until(lambda: self.program.execute("return window.__seen"), what="event")
        self.assertIn(["deep-link://new-url", [LINK]], seen)
        # The second process never built a window of its own.
        self.assertNotIn(b"starting (os=", second.stdout)

    def later_start_env(self):
        """The running program's environment without its inspector port."""
        env = dict(self.program.env)
        env.pop("WEBKIT_INSPECTOR_SERVER")
        return env

    def test_restart_runs_the_replaced_program_which_stays_the_primary(self):
        # The program as an update leaves it: a copy whose file is then
        # replaced by writing beside it and renaming over it.
        folder = os.path.join(self.sandbox.root, "bin")
        os.makedirs(folder)
        program = os.path.join(folder, "zorv-tessarin")
        shutil.copy2(BINARY, program)
        self.program = Program(program, self.display, self.sandbox)
        pid = self.program.proc.pid
        shutil.copy2(BINARY, program + ".new")
        os.rename(program + ".new", program)
        self.assertTrue(os.readlink(f"/proc/{pid}/exe").endswith(" (deleted)"))
        try:
            self.program.execute("window.webkit.messageHandlers.tvq.postMessage("
                                 "JSON.stringify({id: 1, cmd: 'process.restart', args: {}}));")
        except AssertionError:
            pass  # the page may go away before the driver hears back
        wait_until(lambda: self.sandbox.log_text().count("Tessarin v0.5.9 starting") == 2,
                   what="second start line")
        self.assertIn(f"restarting {program}\n", self.sandbox.log_text())
        self.assertEqual(self.program.proc.pid, pid)
        self.assertEqual(os.stat(f"/proc/{pid}/exe").st_ino, os.stat(program).st_ino)
        # The new program took the instance channel: a third start hands over.
        third = subprocess.run([program], env=self.later_start_env(), capture_output=True, timeout=60)
        self.assertEqual(third.returncode, 0)
        wait_until(lambda: "single-instance activation requested args_count=1" in
                   self.sandbox.log_text(), what="hand-over after restart")

    def test_a_start_whose_hand_over_fails_goes_no_further(self):
        # Something holds the instance lock but never answers on the channel.
        folder = os.path.join(self.sandbox.env["XDG_RUNTIME_DIR"], "com.zorv.tessarin")
        os.makedirs(folder, mode=0o700)
        holder = open(os.path.join(folder, "com.zorv.tessarin.instance.lock"), "a+")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        env = dict(self.sandbox.env)
        env["DISPLAY"] = self.display.name
        second = subprocess.run([BINARY], env=env, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 1)
        log = self.sandbox.log_text()
        self.assertIn("another instance is running but did not take this start's arguments error=connect:", log)
        self.assertNotIn("starting (os=", log)

    def test_recovered_settings_raise_the_health_warning(self):
        data = os.path.join(self.sandbox.data_home, "tessarin")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            f.write("{not json")
        with open(os.path.join(data, "settings.json.bak"), "w") as f:
            f.write("{}")
        self.program = Program(BINARY, self.display, self.sandbox)
        log = self.program.log()
        self.assertIn("config health not ok: settings=recovered provenance=ok", log)
        # The window opens all the same.
        self.assertIn("main window restored reason=", log)

    def test_start_up_recovery_clears_what_earlier_runs_left(self):
        data = os.path.join(self.sandbox.data_home, "tessarin")
        old = os.path.join(data, "staging", "update-0123")
        os.makedirs(old)
        hour_ago = time.time() - 3600
        os.utime(old, (hour_ago, hour_ago))
        cut_off = os.path.join(data, "settings.json.tmp-999999-0")
        with open(cut_off, "w") as f:
            f.write("{")
        self.program = Program(BINARY, self.display, self.sandbox)
        wait_until(lambda: "staging cleanup summary scanned=2 removed=2 failed=0" in self.program.log(),
                   what="staging cleanup")
        self.assertFalse(os.path.exists(old))
        self.assertFalse(os.path.exists(cut_off))

    def test_healthy_start_has_no_warning(self):
        self.program = Program(BINARY, self.display, self.sandbox)
        self.assertNotIn("config health not ok", self.program.log())

    def test_terminate_signal_ends_with_code_zero(self):
        self.program = Program(BINARY, self.display, self.sandbox)
        self.assertEqual(self.program.stop(), 0)
        self.assertIn("Tessarin exiting code=0", self.sandbox.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
