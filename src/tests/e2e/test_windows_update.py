"""Updates of a managed Codex in the real window on a simulated Windows
machine: an update through the sheet, a pause and resume that continues
with a range request, a cancel, a page reload during the download, and a
release published between the plan and the update."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import wait_until  # noqa: E402
from windows_harness import LONG, WindowsCase  # noqa: E402

OLD = "26.1.3"
NEW = "26.2.0"
NEWER = "26.3.0"
PACKAGE = "/codex/latest/win-x64"
# What the mirror sends of a package at a time while it holds.
PIECE = 16 * 1024


class WindowsUpdateTest(WindowsCase):

    def managed_with_update(self):
        """A managed portable Codex of OLD in the default folder, the mirror offering NEW."""
        self.world.ask("settings", windowsInstallMode="portable")
        self.world.ask("place", folder=self.default_root, version=f"{OLD}.0")
        self.published = self.world.ask("publish", version=NEW)
        self.start()
        self.wait_hero("Codex detected")
        self.press("[data-action=adopt]")
        self.wait_hero("Update available")

    def confirm_update(self):
        self.press("[data-action=update]")
        self.press("[data-sheet=update] .btn.primary")

    def held_update(self):
        """An update whose download has begun and is held after a tenth of
        the package, so that a pause, a cancel or a reload lands
        mid-download; the figure the panel shows for the held bytes.

        The hold point is whole pieces of 16 KiB: curl writes its file in
        whole 4 KiB blocks and keeps the rest until more comes, so only there
        does the file, which the progress is read from, hold every byte sent.
        The panel's figure only climbs, so once it shows the held bytes'
        figure it stays there until the hold ends."""
        self.managed_with_update()
        size = self.published["size"]
        held_bytes = size // 10 // PIECE * PIECE
        held = math.floor(100 * held_bytes / size + 0.5)  # as the panel rounds
        self.assertGreater(held, 0, f"a package of {size} bytes is too small to hold partway")
        self.world.ask("hold", bytes=held_bytes)
        self.confirm_update()
        wait_until(lambda: self.percent() == held, timeout=LONG,
                   what=f"{held}% shown for the held {held_bytes} of {size} bytes")
        return held

    def percent(self):
        """The progress the panel holds now (the figure shown climbs to it)."""
        text = self.js("document.querySelector('.progress-bar')?.getAttribute('aria-valuenow') ?? ''")
        return float(text) if text else None

    def installed_version(self):
        with open(os.path.join(self.default_root, "AppxManifest.xml"), encoding="utf-8") as f:
            text = f.read()
        return text.split('Version="', 1)[1].split('"', 1)[0]

    def downloads(self):
        folder = os.path.join(self.sandbox.data_home, "tessarin")
        found = []
        for top, _, files in os.walk(folder):
            found += [os.path.join(top, name) for name in files if "downloads" in top]
        return found

    def package_requests(self):
        return [r for r in self.world.requests() if r["path"] == PACKAGE]

    def test_an_offered_update_through_the_sheet(self):
        # The standard route: an MSIX install first, then its update.
        self.world.ask("settings", windowsInstallMode="msix")
        self.world.ask("publish", version=OLD)
        self.start()
        self.wait_hero("Codex not found")
        self.press("[data-action=install]")
        self.wait_result("Codex installed")
        self.wait_hero("Up to date")
        self.world.ask("publish", version=NEW)
        self.press("[data-action=check]")
        self.wait_hero("Update available")
        self.shot("update-offered")
        self.record_progress()
        self.confirm_update()
        self.wait_result(f"Updated {OLD} → {NEW}")
        self.shot("update-result")
        self.assertTrue(any("%" in text for text in self.progress_seen()), self.progress_seen())
        self.wait_hero("Up to date")
        self.assertIsNone(self.marker())
        self.shot("update-uptodate")

    def test_pause_then_resume_continues_with_a_range_request(self):
        self.held_update()
        self.press("[data-action=pause]")
        self.wait_panel("Download paused")
        self.shot("update-paused")
        paused_at = self.js("document.querySelector('.progress-figures')?.textContent ?? null")
        self.assertTrue(paused_at, "figures of the paused download")
        self.world.ask("release")
        self.press("[data-action=resume]")
        self.wait_ok_result()
        ranges = [r["range"] for r in self.package_requests()]
        self.assertEqual(len(ranges), 2, ranges)
        self.assertIsNone(ranges[0])
        self.assertRegex(ranges[1] or "", r"^bytes=[1-9]\d*-$")
        self.assertEqual(self.installed_version(), f"{NEW}.0")

    def test_cancel_leaves_no_partial_download(self):
        self.held_update()
        self.press("[data-action=cancel]")
        self.wait_js("document.querySelector('.banner--info .banner-body')?.textContent === 'Download cancelled.'",
                     "cancelled banner")
        self.shot("update-cancelled")
        self.world.ask("release")
        wait_until(lambda: not self.downloads(), timeout=LONG, what=f"no partial file: {self.downloads()}")
        self.assertIsNone(self.marker())
        self.assertEqual(self.installed_version(), f"{OLD}.0")

    def test_a_reload_during_the_download_follows_the_same_operation(self):
        # No event can move the panel while the page reloads, so what it
        # shows comes from the operation's snapshot.
        held = self.held_update()
        self.assertIsNotNone(self.marker())
        self.program.execute("location.reload()")
        wait_until(lambda: self.program.execute("return document.readyState") == "complete", what="reloaded")
        self.wait_panel("Updating…")
        wait_until(lambda: self.percent() == held, timeout=LONG, what=f"{held}% again after the reload")
        self.shot("update-reloaded")
        self.world.ask("release")
        self.wait_js("!document.querySelector('.progress-panel')", "the run's end")
        self.wait_js("sessionStorage.getItem('tvq.win.provenance-recovery') === null", "the marker cleared")
        self.wait_hero("Up to date")
        self.assertEqual(self.installed_version(), f"{NEW}.0")
        self.assertEqual(len(self.package_requests()), 1)

    def test_a_release_published_after_the_plan_is_rechecked(self):
        self.managed_with_update()
        self.world.ask("publish", version=NEWER)
        self.confirm_update()
        self.wait_js("document.querySelector('.banner .banner-text, .banner .banner-body')?.textContent === "
                     "'The installed state changed — re-checked; please confirm again.'", "the stale notice")
        self.shot("update-stale")
        self.assertIsNone(self.marker())
        self.wait_js(f"document.querySelector('.home-meta dd')?.textContent === '{NEWER}'", "the newer offer")
        self.assertEqual(self.installed_version(), f"{OLD}.0")


if __name__ == "__main__":
    unittest.main()
