"""The home screen in the real window on Linux: the macOS commands answer that
the host is not supported, and the home settles on that failure."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import Program, SandboxedProgramCase, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))
HERO = "document.querySelector('[data-view=home] :is(.hero-title, .home-error-title)')?.textContent ?? null"


class LinuxHomeTest(SandboxedProgramCase):

    def hero(self):
        return self.program.execute(f"return {HERO}")

    def test_the_home_settles_on_the_unsupported_view_and_check_again_returns_to_it(self):
        self.program = Program(BINARY, self.display, self.sandbox)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")
        wait_until(lambda: self.hero() == "Check failed", what="unsupported view")
        self.assertEqual(self.program.execute("return document.querySelector('.home-error-sub').textContent"),
                         "This platform doesn’t support this action yet.")
        self.assertEqual(self.program.execute(
            "return [...document.querySelectorAll('[data-view=home] .home-actions > *')].map(b => b.textContent.trim())"),
            ["Check again"])
        self.assertFalse(self.program.execute(
            "return !!document.querySelector('[data-action=picker], [data-action=manual], [data-action=install]')"))
        # No spinner lasts.
        time.sleep(1.0)
        self.assertFalse(self.program.execute("return !!document.querySelector('[data-view=home] .status-ring--spin')"))
        # The entrance's module loads after the first screen answered ready, under
        # the program's own policy: it ran, and left the hero shown.
        wait_until(lambda: self.program.execute(
            "return performance.getEntriesByName('tvq:entrance').length > 0"
            " && !document.querySelector('[data-entrance]')"
            " && getComputedStyle(document.querySelector('.home-error-title')).visibility === 'visible'"),
            what="the entrance")
        self.program.click(".home-error .link-btn")
        wait_until(lambda: self.program.execute("return !!document.querySelector('.failure-detail-text')"),
                   what="details")
        self.assertEqual(self.program.execute("return document.querySelector('.failure-detail-text').textContent"),
                         "the current platform is not supported yet")
        self.program.screenshot(os.path.join(ARTIFACTS, "home-linux-unsupported.png"))

        self.program.click("[data-action=check]")
        wait_until(lambda: self.hero() == "Check failed"
                   and not self.program.execute("return !!document.querySelector('[data-view=home] .status-ring--spin')"),
                   what="unsupported view again")

        self.program.click(".win-btn--settings")
        wait_until(lambda: self.program.execute("return !!document.querySelector('[data-view=settings]')"),
                   what="settings")


if __name__ == "__main__":
    unittest.main()
