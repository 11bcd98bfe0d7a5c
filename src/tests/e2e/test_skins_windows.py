"""The Skins screen on the simulated Windows host with the stand-in Codex
(Chromium behind Codex's command line): a skin tried on by restarting Codex,
kept and paused, each step seen in the stand-in's page."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from skin_files import write_skin  # noqa: E402
from shell_harness import Program, by_text, wait_until  # noqa: E402
from windows_harness import ARTIFACTS, BINARY, LONG, WindowsCase  # noqa: E402

CATALOG_WORLD = os.environ["TVQ_SKIN_CATALOG_WORLD"]


class SkinsOnWindowsTest(WindowsCase):

    def start_with_stand_in(self, ca_bundle=None, extra_env=None, args=()):
        self.world.ask("settings", windowsInstallMode="portable")
        stand_in = self.world.ask("standIn", folder=self.default_root)
        self.port = stand_in["port"]
        settings = {key: self.world.host[key] for key in ("stateFolder", "caBundle", "releaseBase", "releaseMirror")}
        settings.update({"folderDialog": None, "skinPort": self.port})
        if ca_bundle:
            settings["caBundle"] = ca_bundle
        with open(self.settings_file, "w", encoding="utf-8") as f:
            json.dump(settings, f)
        self.program = Program(BINARY, self.display, self.sandbox, args=args,
                               extra_env={"TVQ_TEST_SIMULATED_WINDOWS": self.settings_file,
                                          "TVQ_CODEX_STATE": stand_in["codexState"], **(extra_env or {})})
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")
        if not args:
            self.program.press(".win-btn--expand")
            self.program.press("[data-rail=themes]")
            self.program.wait_ready(".skin-import")

    def banners(self):
        return self.js("[...document.querySelectorAll('.themes-banners .banner-body')].map(b => b.textContent)")

    def wait_banners(self, expected, timeout=LONG):
        try:
            # A failure shows in the error banner at once: no need to wait it out.
            wait_until(lambda: self.banners() == expected or self.program.text(".themes-banners .banner--err:has(.banner-close)"),
                       timeout=timeout, what=f"banners {expected}")
            if self.banners() != expected:
                raise AssertionError(f"not {expected}")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; they read {self.banners()!r}") from None

    def stamp(self):
        return self.world.ask("stamp", port=self.port)

    def test_try_on_by_restart_keep_and_pause(self):
        self.start_with_stand_in()
        store = wait_until(lambda: self.js(
            "(t => t && t !== '…' ? t : null)(document.querySelector('[data-store-dir]')?.textContent)"),
            what="store folder shown")
        write_skin(store, "plain", "Plain")
        write_skin(store, "dusk", "Dusk")
        # Enter in the development-folder field saves it unchanged, and the
        # list is read again.
        self.program.click(".themes-devdir input")
        self.program.request("POST", f"/element/{self.program.element('.themes-devdir input')}/value",
                             {"text": "\ue007"})
        wait_until(lambda: sorted(self.js("[...document.querySelectorAll('.screen-body [data-skin]')]"
                                          ".map(e => e.dataset.skin)")) == ["dusk", "plain"], what="the skins listed")

        # Codex runs without its port: trying on restarts it.
        primary = "[data-skin=plain] [data-action=primary]"
        wait_until(lambda: self.program.text(primary) == "Try on (restarts Codex)", what="the restart label")
        self.program.press(primary)
        self.wait_banners(["Trying on Plain"])
        wait_until(lambda: isinstance(self.stamp(), str), timeout=LONG, what="the skin in the stand-in's page")
        self.assertEqual(self.program.text("[data-skin=plain] .skin-badge--trying"), "Trying on")
        self.assertEqual(self.program.text("[data-skin=dusk] [data-action=primary]"), "Try on")
        self.program.screenshot(os.path.join(ARTIFACTS, "skins-windows-trying.png"))

        self.program.press_found(by_text(".themes-banners button", "Keep"))
        self.wait_banners(["Current theme: Plain"])
        self.assertEqual(self.program.text("[data-skin=plain] .skin-badge--active"), "In use")
        self.assertTrue(isinstance(self.stamp(), str))

        self.program.press_found(by_text(".themes-banners button", "Pause injection"))
        self.wait_banners(["Plain is kept; injection is paused for this session (native palette still active)"])
        wait_until(lambda: not isinstance(self.stamp(), str), timeout=LONG, what="the skin gone from the page")

        self.program.screenshot(os.path.join(ARTIFACTS, "skins-windows-paused.png"))
        self.assertIsNone(self.program.text(".themes-banners .banner--err"))

    def test_a_web_link_asks_first_then_installs_and_applies(self):
        catalog = subprocess.Popen([CATALOG_WORLD, os.path.join(self.sandbox.root, "catalog")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.sandbox.env, text=True)
        try:
            ready = json.loads(catalog.stdout.readline())
            # The mirror's and the catalogue's test authorities, in one bundle.
            bundle = os.path.join(self.sandbox.root, "test-cas.pem")
            with open(bundle, "w", encoding="utf-8") as out:
                for pem in (self.world.host["caBundle"], ready["ca"]):
                    with open(pem, encoding="utf-8") as f:
                        out.write(f.read().rstrip("\n") + "\n")
            # Codex has run on this machine: its home holds the user's configuration.
            codex_home = self.sandbox.env["CODEX_HOME"]
            os.makedirs(codex_home, exist_ok=True)
            with open(os.path.join(codex_home, "config.toml"), "w", encoding="utf-8") as f:
                f.write('model = "o3"\n')
            link = f"zorvcodex://skin/install?id={ready['id']}"
            self.start_with_stand_in(ca_bundle=bundle, extra_env={"TVQ_TEST_SERVICE_ADDRESSES": ready["addresses"]},
                                     args=(link,))
            confirm = by_text("[role=dialog] button", "Install and apply")
            wait_until(lambda: self.js(f"!!{confirm}"), timeout=LONG, what="the question")
            self.assertEqual(self.program.text("[role=dialog] h2"), "Install a skin from a web page?")
            self.assertEqual(self.program.text(".skin-deep-link-name"), "Nebula")
            # Asked, not acted on: nothing was installed yet.
            self.assertNotIn("online skin install", self.program.log())
            self.program.screenshot(os.path.join(ARTIFACTS, "skins-windows-link-question.png"))

            self.program.press_found(confirm)
            # The error banner would say at once why the flow stopped.
            self.wait_banners(["Current theme: Nebula"])
            wait_until(lambda: self.js("document.querySelector('.themes-search input')?.value") == "Nebula"
                       and self.js("[...document.querySelectorAll('.screen-body [data-skin]')].map(e => e.dataset.skin)")
                       == ["nebula"], timeout=LONG, what="the installed tab searching the skin")
            self.assertEqual(self.program.text(".themes-toolbar .segment.is-selected"), "Installed")
            wait_until(lambda: isinstance(self.stamp(), str), timeout=LONG, what="the skin in the stand-in's page")
            self.program.wait_ready(".skin-import")
            self.program.screenshot(os.path.join(ARTIFACTS, "skins-windows-link-applied.png"))
        finally:
            catalog.stdin.close()
            catalog.wait(timeout=30)
            catalog.stdout.close()


if __name__ == "__main__":
    unittest.main()
