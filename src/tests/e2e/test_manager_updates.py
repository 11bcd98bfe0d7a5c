"""The manager's own updates in the real window against a signed feed on
127.0.0.1: the prompt at start, Skip current across a restart while About
still finds the offer, About without a feed, and About's links, logs folder
and diagnostics reaching the desktop."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from manager_update_harness import ARTIFACTS, LONG, ManagerUpdateCase  # noqa: E402
from shell_harness import X11, wait_until  # noqa: E402


class ManagerUpdatePromptTest(ManagerUpdateCase):

    def test_prompt_at_start_stays_away_once_skipped_while_about_still_finds_it(self):
        self.feed.put_file("package", b"a manager build")
        self.feed.offer("0.6.0", "package")
        self.start(extra_env=self.override)
        self.wait_prompt("0.6.0")
        self.assertIn("Version 0.5.9 → 0.6.0", self.js("document.querySelector('[data-sheet=manager-update]')"
                                                        ".textContent"))
        self.program.screenshot(os.path.join(ARTIFACTS, "manager-update-prompt.png"))
        self.click_in_prompt("Skip current")
        self.wait_js("!document.querySelector('[data-sheet=manager-update]')", "prompt closed")
        self.assertEqual(self.js("localStorage.getItem('tvq.manager.update.skipped')"), "0.6.0")

        before = self.feed_checks()
        self.start(extra_env=self.override)
        self.open_about()
        self.program.press("[data-about=check]", timeout=LONG)
        wait_until(lambda: self.about_line() == "Manager version 0.6.0 is available", timeout=LONG,
                   what="about finds the skipped offer")
        self.wait_js("!!document.querySelector('.sheet-scrim.is-open [data-sheet=about-update]')", "about dialog")
        # The prompt's own check at start and About's.
        wait_until(lambda: self.feed_checks() >= before + 2, timeout=LONG, what="both checks")
        self.assertIsNone(self.prompt_title())
        self.assertEqual([r for r in self.feed.requests() if r.startswith("/files/")], [])

    def test_without_a_test_feed_about_cannot_check(self):
        self.start()
        self.open_about()
        self.program.press("[data-about=check]", timeout=LONG)
        wait_until(lambda: self.about_line() == "Could not check for manager updates. Try again later.",
                   timeout=LONG, what="unavailable")
        self.assertEqual(self.feed.requests(), [])

    def test_logs_feedback_and_diagnostics_reach_the_desktop(self):
        opened = os.path.join(self.sandbox.root, "opened.txt")
        opener = os.path.join(self.sandbox.root, "opener")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
        os.chmod(opener, 0o755)

        def opened_lines():
            try:
                with open(opened, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        self.start(extra_env={"TVQ_TEST_OPENER": opener})
        self.open_about()
        self.program.press("[data-about=feedback]", timeout=LONG)
        wait_until(lambda: len(opened_lines()) == 1, timeout=LONG, what="the feedback page")
        self.assertEqual(opened_lines(), ["https://github.com/zorvdev0/tessarin"])
        self.program.press("[data-about=logs]", timeout=LONG)
        wait_until(lambda: len(opened_lines()) == 2, timeout=LONG, what="the logs folder")
        self.assertTrue(opened_lines()[1].rstrip("/").endswith(os.path.join("com.zorv.tessarin", "logs")),
                        opened_lines())

        self.program.press("[data-about=diagnostics]", timeout=LONG)
        wait_until(lambda: self.about_line() in ("Diagnostics copied to the clipboard.", "Could not copy diagnostics."),
                   timeout=LONG, what="copy outcome")
        self.assertEqual(self.about_line(), "Diagnostics copied to the clipboard.")
        x11 = X11(self.display.name)
        try:
            text = x11.clipboard_text()
        finally:
            x11.close()
        self.assertTrue(text and text.startswith("# Tessarin diagnostics\n"), text)
        self.assertIn("Version: 0.5.9", text)



if __name__ == "__main__":
    unittest.main()
