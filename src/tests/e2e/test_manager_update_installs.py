"""Installs of the manager's own updates in the real window, against a signed
feed on 127.0.0.1: a tampered package, an offer that changed before the
install, and a good package that replaces a sandbox copy of the program
and restarts it."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from manager_update_harness import ARTIFACTS, CHANGED_OFFER, LONG, ManagerUpdateCase, file_digest  # noqa: E402
from shell_harness import wait_until  # noqa: E402


class ManagerUpdateInstallTest(ManagerUpdateCase):

    def test_a_tampered_package_is_refused_and_nothing_is_replaced(self):
        program = self.sandbox_program()
        digest = file_digest(program)
        self.feed.put_file("good", b"the package that was signed")
        self.feed.put_file("tampered", b"the package that is served")
        self.feed.offer("0.6.0", "tampered", signature_of="good")
        self.start(binary=program, extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.click_in_prompt("Update")
        wait_until(lambda: self.toast(), timeout=LONG, what="the refusal")
        self.assertIn("signature", self.toast())
        self.assertEqual(file_digest(program), digest)
        self.assertIsNone(self.pending())
        self.assertEqual(self.prompt_title(), "Update to 0.6.0?")
        self.program.screenshot(os.path.join(ARTIFACTS, "manager-update-tampered.png"))

    def test_an_offer_changed_before_the_install_is_refused_without_a_download(self):
        self.feed.put_file("package", b"a manager build")
        self.feed.offer("0.6.0", "package")
        self.start(extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.feed.offer("0.6.1", "package")
        self.click_in_prompt("Update")
        wait_until(lambda: self.toast() == CHANGED_OFFER, timeout=LONG, what="the changed-offer refusal")
        self.assertIsNone(self.pending())
        self.assertEqual([r for r in self.feed.requests() if r.startswith("/files/")], [])

    def test_a_good_package_replaces_the_program_and_restarts_it(self):
        program = self.sandbox_program()
        with open(program, "rb") as f:
            self.feed.put_file("package", f.read())
        self.feed.offer("0.6.0", "package")
        before = os.stat(program).st_ino
        self.start(binary=program, extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.click_in_prompt("Update")
        wait_until(lambda: "restarting " in self.program.log(), timeout=LONG * 2, what="restart")
        # The same process, now the new program: attach a new driver session.
        self.program.driver.terminate()
        self.program.driver.wait(timeout=10)
        log_start = len(self.program.log())
        wait_until(lambda: "main window restored reason=" in self.program.log()[log_start:], timeout=LONG,
                   what="restarted window")
        self.program._attach(self.program.env)
        self.assertNotEqual(os.stat(program).st_ino, before)
        self.assertIn("/files/package", self.feed.requests())
        # Still 0.5.9 after the restart: the update did not take, so the
        # record stays and the offer comes again at once.
        self.wait_prompt("0.6.0")
        pending = json.loads(self.pending())
        self.assertEqual(pending["version"], "0.6.0")
        self.assertIsNone(self.toast())



if __name__ == "__main__":
    unittest.main()
