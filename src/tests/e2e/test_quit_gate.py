"""Quitting end to end: the close request, the front end's confirmation and
the termination signal, each through the quit gate."""
import fcntl
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import X11, DisplayTestCase, Program, Sandbox, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
OTHER_PROCESS_REASON = "另一个管理器实例正在执行操作，请稍候完成后再关闭。"


class QuitGateTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.data = os.path.join(self.sandbox.data_home, "tessarin")
        os.makedirs(self.data)
        self.program = None

    def tearDown(self):
        if self.program:
            if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
                print(self.program.console()[-4000:])
            self.program.kill()
        self.sandbox.close()

    def start(self, confirm_close, extra_env=None):
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump({"confirmClose": confirm_close}, f)
        self.program = Program(BINARY, self.display, self.sandbox, extra_env=extra_env)
        # Record what the shell hands the page (the global is guarded
        # against plain assignment).
        self.program.execute(
            "window.__seen = [];"
            "const original = window.__TVQ_EMIT__;"
            "Object.defineProperty(window, '__TVQ_EMIT__', {configurable: true, value:"
            "  (name, payload) => { window.__seen.push([name, payload]);"
            "    return original && original(name, payload); }});")

    def seen(self):
        return self.program.execute("return window.__seen")

    def post(self, cmd):
        """Sends a command without waiting: an approved quit never answers."""
        try:
            self.program.execute(
                "window.webkit.messageHandlers.tvq.postMessage("
                f"JSON.stringify({{id: 3, cmd: '{cmd}', args: {{}}}})); return true")
        except AssertionError:
            pass  # the page may go away before the driver hears back

    def hold_lock_file(self):
        """Another manager instance at work: it holds the operation lock file."""
        holder = open(os.path.join(self.data, "operation.lock"), "a+")
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.addCleanup(holder.close)
        return holder

    def test_close_with_confirmation_asks_the_page_then_confirm_quit_ends(self):
        self.start(confirm_close=True)
        self.assertEqual(self.program.call("window.close", {}), {"id": 7, "ok": None})
        wait_until(lambda: ["app://confirm-quit", None] in self.seen(), what="confirm-quit event")
        self.assertIn("window close requested label=main", self.program.log())
        time.sleep(0.5)
        self.assertIsNone(self.program.proc.poll())
        self.post("confirm_quit")
        self.assertEqual(self.program.proc.wait(timeout=20), 0)
        self.assertIn("Tessarin exiting code=0", self.program.log())

    def test_close_without_confirmation_ends_at_once(self):
        self.start(confirm_close=False)
        self.post("window.close")
        self.assertEqual(self.program.proc.wait(timeout=20), 0)
        log = self.program.log()
        self.assertIn("macOS cancel download requested=false", log)
        self.assertIn("Windows cancel download requested=false", log)
        self.assertIn("application exit requested", log)

    def test_confirm_quit_during_a_begun_operation_ends(self):
        self.start(confirm_close=True)
        begun = self.program.call("begin_operation", {"kind": "install"})
        self.assertIn("ok", begun)
        self.post("confirm_quit")
        self.assertEqual(self.program.proc.wait(timeout=20), 0)
        self.assertIn("Tessarin exiting code=0", self.program.log())

    def test_another_instance_at_work_blocks_every_way_out(self):
        self.start(confirm_close=False)
        holder = self.hold_lock_file()
        answer = self.program.call("confirm_quit", {})
        self.assertEqual(answer, {"id": 7, "err": {"code": "operation_busy",
                                                   "message": OTHER_PROCESS_REASON}})
        blocked = {"decision": "block", "phase": "finishing", "reasonCode": "other-process",
                   "reason": OTHER_PROCESS_REASON}
        wait_until(lambda: ["app://quit-blocked", blocked] in self.seen(), what="quit-blocked event")
        self.program.call("window.close", {})
        self.program.proc.send_signal(signal.SIGTERM)
        # The gate's own lines only: confirm_quit's refusal logs a line that
        # contains the same words.
        gate_refusal = "] quit blocked phase=finishing reason_code=other-process kind=None"
        wait_until(lambda: self.program.log().count(gate_refusal) == 2, what="both refusals")
        time.sleep(0.5)
        self.assertIsNone(self.program.proc.poll())
        # Once the other instance is done, the same signal ends the program.
        holder.close()
        self.program.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.program.proc.wait(timeout=20), 0)

    def test_without_a_readiness_answer_the_native_dialog_asks_and_quits(self):
        # This test also idles past ten seconds after the page's last bridge
        # call, where a sanitizer build of the program once aborted. The
        # fallback is the point: the product's readiness deadline.
        self.start(confirm_close=True, extra_env={"TVQ_TEST_READINESS_TIMEOUT_MS": "10000"})
        # A page of the app's origin that never answers the readiness
        # handshake: one of the bundle's scripts shown as a document.
        script = self.program.execute("return document.querySelector('script[src]').getAttribute('src')")
        self.program.execute(f"location.href = {json.dumps(script)}")
        wait_until(lambda: "frontend readiness token injected generation=2" in self.program.log(),
                   what="second page generation")
        self.assertEqual(self.program.call("window.close", {}), {"id": 7, "ok": None})
        wait_until(lambda: "shell event queued kind=confirm-quit pending=1" in self.program.log(),
                   what="queued confirmation")
        log = wait_until(lambda: "shell event using native fallback kind=confirm-quit" in self.program.log()
                         and self.program.log(), timeout=30, what="native fallback")
        self.assertIn("frontend readiness timed out after 10s; entering native degraded mode generation=2", log)

        x11 = X11(self.display.name)
        self.addCleanup(x11.close)
        main = wait_until(lambda: [w for w in x11.shown_windows("Tessarin") if x11.transient_for(w) is None],
                          what="main window")
        dialog = wait_until(lambda: [w for w in x11.shown_windows("Tessarin") if x11.transient_for(w)],
                            what="native dialog")
        self.assertEqual(len(dialog), 1)
        self.assertEqual(x11.transient_for(dialog[0]), main[0], "the dialog belongs to the main window")
        time.sleep(0.3)
        self.assertIsNone(self.program.proc.poll())
        # "Quit / 退出" is the dialog's first, default button.
        x11.press_return_in(dialog[0])
        self.assertEqual(self.program.proc.wait(timeout=20), 0)
        self.assertIn("native quit confirmation accepted", self.program.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
