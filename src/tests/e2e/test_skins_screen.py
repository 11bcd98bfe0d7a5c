"""The Skins screen on the plain Linux program, against the real skin store
and settings: skins listed from the store and the development folder,
grouped, deleted, a package imported and the store moved through dialogs the
test answers, and a skin installed from a loopback catalogue."""
import json
import os
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from skin_files import write_skin  # noqa: E402
from shell_harness import DisplayTestCase, Program, Sandbox, by_text, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
CATALOG_WORLD = os.environ["TVQ_SKIN_CATALOG_WORLD"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))


def write_package(path, skin_id, name):
    """A .codexskin package: the same files, zipped."""
    with zipfile.ZipFile(path, "w") as package:
        package.writestr("theme.json", json.dumps({"schemaVersion": 2, "id": skin_id, "name": name}))
        package.writestr("theme.css", "body{color:#e6edf3}")


class SkinsScreenTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        self.settings_file = os.path.join(self.sandbox.data_home, "tessarin", "settings.json")
        self.answers = os.path.join(self.sandbox.root, "dialog-answers.json")
        self.answer_dialogs(folder=None, file=None)
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
            if any(error for _, error in self._outcome.result.errors + self._outcome.result.failures):
                print(self.program.console()[-4000:])
        self.sandbox.close()

    def answer_dialogs(self, folder, file):
        with open(self.answers, "w", encoding="utf-8") as f:
            json.dump({"folderDialog": folder, "fileDialog": file}, f)

    def start(self, extra_env=None):
        env = {"TVQ_TEST_DIALOG_ANSWERS": self.answers, **(extra_env or {})}
        self.program = Program(BINARY, self.display, self.sandbox, extra_env=env)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")
        self.program.press(".win-btn--expand")
        self.program.press("[data-rail=themes]")
        self.program.wait_ready(".skin-import")

    def saved(self, key):
        try:
            with open(self.settings_file, encoding="utf-8") as f:
                return json.load(f).get(key)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def shown_skins(self):
        return self.program.execute(
            "return [...document.querySelectorAll('[data-view=themes] .screen-body [data-skin]')].map(e => e.dataset.skin)")

    def store_dir(self):
        return wait_until(lambda: self.program.execute(
            "const el = document.querySelector('[data-store-dir]'); "
            "return el && el.textContent !== '…' && el.textContent !== '' ? el.textContent : null"),
            what="store folder shown")

    def sheets_gone(self):
        """Waits until no sheet covers the screen, also none still sliding away."""
        wait_until(lambda: not self.program.execute("return !!document.querySelector('.sheet-scrim')"),
                   what="the sheet gone")

    def error_banner(self):
        return self.program.text(".themes-banners .banner--err")

    def test_list_group_delete_and_move_the_store(self):
        self.start()
        store = self.store_dir()
        self.assertEqual(self.shown_skins(), [])
        write_skin(store, "dusk", "Dusk")
        write_skin(store, "moss", "Moss")
        dev = os.path.join(self.sandbox.root, "dev-themes")
        write_skin(dev, "paper", "Paper")

        # Saving the development folder reloads the list: the development
        # folder's skins come first.
        self.program.type_into(".themes-devdir input", f"  {dev} ")
        self.program.press("[data-action=save-devdir]")
        wait_until(lambda: self.saved("codexThemeDir") == dev, what="the development folder saved trimmed")
        wait_until(lambda: self.shown_skins() == ["paper", "dusk", "moss"], what="all skins listed")
        # A development-folder skin is never deleted from this screen.
        self.assertIsNone(self.program.execute("return document.querySelector('[data-skin=paper] [data-action=delete]')"))

        self.program.press("[data-action=new-group]")
        self.program.type_into("[role=dialog] input", "Evening")
        self.program.press_found(by_text("[role=dialog] button", "Create"))
        wait_until(lambda: (self.saved("skinGroups") or [{}])[0].get("name") == "Evening", what="the group saved")
        group = self.saved("skinGroups")[0]
        self.assertEqual(group["skinIds"], [])
        # The new, empty group is the filter now.
        wait_until(lambda: self.shown_skins() == [], what="the empty group shown")
        self.sheets_gone()

        self.program.press("[data-chip=all]")
        self.program.press("[data-action=manage]")
        self.program.press("[data-skin=dusk] .skin-select")
        # The list is an action, not a choice: picking a group adds the
        # selection and leaves manage mode, so it never shows the group.
        self.program.wait_ready(".themes-add-to")
        self.program.execute("const el = document.querySelector('.themes-add-to');"
                             "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[0]);"
                             "el.dispatchEvent(new Event('change', {bubbles: true}));", group["id"])
        # A refused or failed save shows in the banner: stop there and say so.
        wait_until(lambda: self.saved("skinGroups")[0]["skinIds"] == ["dusk"] or self.error_banner(),
                   what="the skin added to the group")
        self.assertIsNone(self.error_banner())
        self.program.press(f"[data-chip='{group['id']}']")
        wait_until(lambda: self.shown_skins() == ["dusk"], what="the group's skin shown")
        self.program.screenshot(os.path.join(ARTIFACTS, "skins-screen-group.png"))

        self.program.press("[data-chip=all]")
        self.program.press("[data-skin=moss] [data-action=delete]")
        self.program.press_found(by_text("[role=dialog] button", "Delete"))
        wait_until(lambda: self.shown_skins() == ["paper", "dusk"], what="the skin gone from the list")
        self.assertFalse(os.path.exists(os.path.join(store, "moss")))
        self.sheets_gone()

        # The store moves to the folder the dialog answers; the development
        # folder's skin stays where it is.
        target = os.path.join(self.sandbox.root, "new-store")
        os.makedirs(target)
        self.answer_dialogs(folder=target, file=None)
        self.program.press("[data-action=change-store]")
        wait_until(lambda: self.program.text(".themes-storage [role=status]") == "Migrated 1 skin(s)",
                   what="the migration note")
        wait_until(lambda: self.program.text("[data-store-dir]") == target, what="the new store shown")
        self.assertTrue(os.path.isfile(os.path.join(target, "dusk", "theme.json")))
        self.assertEqual(self.saved("codexThemeStoreDir"), target)
        self.assertEqual(self.shown_skins(), ["paper", "dusk"])
        self.assertIsNone(self.error_banner())

    def test_a_package_imported_through_the_file_dialog_is_listed_and_deleted(self):
        package = os.path.join(self.sandbox.root, "Ember.CODEXSKIN")
        write_package(package, "ember", "Ember")
        self.answer_dialogs(folder=None, file=package)
        self.start()
        store = self.store_dir()
        self.program.press(".skin-import")
        wait_until(lambda: self.shown_skins() == ["ember"], what="the imported skin listed")
        self.assertTrue(os.path.isfile(os.path.join(store, "ember", "theme.json")), os.listdir(store))
        self.assertIn("Ember", self.program.text("[data-skin=ember]"))
        self.program.screenshot(os.path.join(ARTIFACTS, "skins-screen-imported.png"))

        self.program.press("[data-skin=ember] [data-action=delete]")
        self.program.press_found(by_text("[role=dialog] button", "Delete"))
        wait_until(lambda: self.shown_skins() == [], what="the skin gone from the list")
        self.assertFalse(os.path.exists(os.path.join(store, "ember")))

        # A cancelled dialog imports nothing and shows nothing.
        self.answer_dialogs(folder=None, file=None)
        self.sheets_gone()
        self.program.press(".skin-import")
        wait_until(lambda: self.program.log().count("dialog title=") == 2, what="the file dialog asked again")
        self.program.wait_ready(".skin-import")
        self.assertEqual(self.shown_skins(), [])
        self.assertIsNone(self.error_banner())

    def test_a_catalogue_skin_installed_from_the_store(self):
        world = subprocess.Popen([CATALOG_WORLD, os.path.join(self.sandbox.root, "catalog")],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.sandbox.env, text=True)
        try:
            ready = json.loads(world.stdout.readline())
            self.start({"TVQ_TEST_SERVICE_ADDRESSES": ready["addresses"]})
            store = self.store_dir()
            self.program.press_found(by_text("[data-view=themes] [role=radio]", "Store"))
            entry = f"[data-skin='{ready['id']}']"
            wait_until(lambda: self.shown_skins() == [ready["id"]], timeout=60, what="the catalogue listed")
            self.assertEqual(self.program.execute(
                "return [...document.querySelectorAll('.themes-categories .skin-chip')].map(c => c.textContent)"),
                ["All", "Stars"])
            wait_until(lambda: self.program.execute(
                f"return document.querySelector(\"{entry} .skin-preview\")?.style.getPropertyValue('--preview-bg')"
                ".startsWith('url(\"data:image/png') === true"), timeout=60, what="the preview loaded")
            self.program.press(f"{entry} [data-action=primary]")
            wait_until(lambda: self.program.text(f"{entry} .skin-badge--installed") == "Installed", timeout=60,
                       what="the entry marked installed")
            self.assertIsNone(self.program.execute(f"return document.querySelector(\"{entry} [data-action=primary]\")"))
            self.assertTrue(os.path.isfile(os.path.join(store, "nebula", "theme.json")), os.listdir(store))
            self.program.screenshot(os.path.join(ARTIFACTS, "skins-screen-store.png"))
            self.program.press_found(by_text("[data-view=themes] [role=radio]", "Installed"))
            wait_until(lambda: self.shown_skins() == ["nebula"], what="the installed skin listed")
            self.assertIsNone(self.error_banner())
        finally:
            world.stdin.close()
            world.wait(timeout=30)
            world.stdout.close()

    def test_an_action_asked_while_another_runs_is_refused_saying_so(self):
        self.start()
        self.store_dir()
        dev = os.path.join(self.sandbox.root, "dev-themes")
        write_skin(dev, "paper", "Paper")
        self.program.type_into(".themes-devdir input", dev)
        self.program.wait_ready("[data-action=save-devdir]")
        # Save, then Enter in the field in the same turn of the page: the
        # second ask reaches the screen before it could disable anything.
        self.program.execute(
            "const field = document.querySelector('.themes-devdir input');"
            "document.querySelector('[data-action=save-devdir]').click();"
            "field.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));")
        wait_until(lambda: self.shown_skins() == ["paper"], what="the first ask carried out")
        self.program.wait_ready("[data-action=change-store]", what="usable once the action ended")
        self.assertEqual(self.program.text(".themes-banners .banner--err .banner-body"),
                         "Another operation is already running. Try again in a moment.")
        self.assertEqual(self.saved("codexThemeDir"), dev)
        self.assertEqual(self.program.log().count("saved settings source="), 1, self.program.log())

    def test_a_cancelled_folder_dialog_changes_nothing(self):
        self.start()
        store = self.store_dir()
        self.program.press("[data-action=change-store]")
        wait_until(lambda: "dialog title=" in self.program.log(), what="the folder dialog asked")
        self.program.wait_ready("[data-action=change-store]")
        self.assertEqual(self.program.text("[data-store-dir]"), store)
        self.assertIsNone(self.program.text(".themes-storage [role=status]"))
        self.assertIsNone(self.error_banner())


if __name__ == "__main__":
    unittest.main()
