/*
 * Skin catalogue commands are called with JSON arguments, first inside this process and then
 * through the command driver, against a local server with several sources. CatalogWorld puts the
 * server's sources into the process-wide addresses and a store folder into the saved settings, so
 * it has to exist before the commands run. What the server serves, and under which source, decides
 * where the catalogue, preview and package come from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/tests/import_fixture.h"
#include "common/base64.h"
#include "common/sha256.h"
#include "src/app/core/paths.h"
#include "src/app/core/service_addresses.h"
#include "src/app/core/settings_store.h"
#include "src/errors/command_error.h"
#include "platform/path_text.h"
#include "src/tests/catalog_server.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "testing/zip_writer.h"

namespace catalog_commands_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::catalog_entry;
using tvq::test::catalog_index;
using tvq::test::CommandWorld;

namespace {

std::string utf8(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

// Sends the error through the program's own conversion, so the tests compare code and message
// without repeating the mapping.
tvq::commands::Answer refused(const ManagerError& error) {
  const auto record = tvq::errors::from_manager_error(error);
  return tvq::test::err_record(record.code, record.message);
}

// The eight bytes of the PNG signature and then plain text: no complete image, yet the preview
// command answers it as image/png.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "card";

// The catalogue server's sources in place of the build's for this process,
// and a skin store in the sandbox.
struct CatalogWorld {
  // The members are set before this body runs, so the former addresses are already kept and the
  // server is there to be asked for its sources.
  CatalogWorld() {
    auto addresses = tvq::app::service_addresses();
    addresses.skin_catalog_sources = server.sources();
    tvq::app::install_test_service_addresses(std::move(addresses));
    auto settings = tvq::app::load_settings().settings;
    settings.codex_theme_store_dir = utf8(store);
    // EXPECT and not ASSERT, because ASSERT returns from the function with a value-less return
    // that a constructor does not allow.
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
  // The addresses belong to the whole process; left in place, they would point later tests at a
  // server that is gone.
  ~CatalogWorld() { tvq::app::install_test_service_addresses(before); }

  const tvq::app::ServiceAddresses before = tvq::app::service_addresses();
  tvq::test::CatalogServer server;
  // Needs the server's sandbox, so it must stay declared after the server.
  const fs::path store = server.sandbox.root() / "store";
  const std::string package = tvq::testing::make_zip(tvq::theme::testing::skin_entries("dusk", "Dusk"));
};

}  // namespace

TEST(CatalogCommands, ArgumentsAreReadInOrderBeforeAnyTransfer) {
  CatalogWorld w;
  // Built after w, with the test addresses and the store setting already in place.
  CommandWorld world;
  // The third row shows the order: version has the wrong type and preview is missing, and the
  // missing preview is what gets reported, so preview is read first. A null counts as a value of
  // the wrong type, not as a missing key.
  const struct {
    std::string name;
    json args;
    std::string refusal;
  } cases[] = {
      {"codex_theme_catalog_preview", {{"preview", "p.png"}},
       "invalid args `version` for command `codex_theme_catalog_preview`: command codex_theme_catalog_preview missing "
       "required key version"},
      {"codex_theme_catalog_preview", {{"preview", "p.png"}, {"version", 2}},
       "invalid args `version` for command `codex_theme_catalog_preview`: invalid type: integer `2`, expected a "
       "string"},
      {"codex_theme_catalog_preview", {{"version", 2}},
       "invalid args `preview` for command `codex_theme_catalog_preview`: command codex_theme_catalog_preview missing "
       "required key preview"},
      {"codex_theme_install_online", {{"skinId", nullptr}},
       "invalid args `skinId` for command `codex_theme_install_online`: invalid type: null, expected a string"},
      {"codex_theme_import_path", json::object(),
       "invalid args `path` for command `codex_theme_import_path`: command codex_theme_import_path missing required "
       "key path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(world.call(c.name, c.args).answer, tvq::test::err_text(c.refusal)) << c.name << " " << c.args;
  }
  // Every call was refused on its arguments, so nothing was fetched.
  EXPECT_EQ(w.server.requests(), 0u);
}

TEST(CatalogCommands, CatalogPreviewAndInstallAnswerTheirRecords) {
  CatalogWorld w;
  CommandWorld world;
  // The index is at the second source and not the first, so the search has to move on. The hash is
  // taken from the very bytes served as the package, or the install would not match it.
  w.server.serve("/s2/index.json",
                 catalog_index({catalog_entry("dusk", {{"sha256", tvq::common::sha256_hex(w.package).value()},
                                                       {"name", "Dusk"},
                                                       {"version", "1.2"}})}));
  w.server.serve("/s2/packs/dusk.codexskin", w.package);
  // The preview sits at the first source although the catalogue came from the second, so it is not
  // tied to the entry's source.
  w.server.serve("/s1/previews/dusk.png", png);

  const json catalog = tvq::test::ok_value(world.call("codex_theme_catalog"));
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0]["id"], "dusk");
  EXPECT_EQ(catalog[0]["sourceBase"], w.server.base(2));
  EXPECT_EQ(catalog[0].size(), 24u);

  EXPECT_EQ(tvq::test::ok_value(world.call("codex_theme_catalog_preview", {{"preview", "previews/dusk.png"},
                                                                         {"version", "1.2"}})),
            "data:image/png;base64," + tvq::common::encode_base64(png));

  const json installed = tvq::test::ok_value(world.call("codex_theme_install_online", {{"skinId", "dusk"}}));
  EXPECT_EQ(installed["id"], "dusk");
  // The skin lands in the folder named in the settings, under its id.
  EXPECT_EQ(installed["dir"], utf8(w.store / "dusk"));

  EXPECT_EQ(world.call("codex_theme_install_online", {{"skinId", "ghost"}}).answer,
            refused(ManagerError::engine("目录中没有该皮肤: ghost")));
}

TEST(CatalogCommands, ThroughTheCommandDriver) {
  CatalogWorld w;
  // Just the third source has an index this time, so two sources must be passed over.
  w.server.serve("/s3/index.json",
                 catalog_index({catalog_entry("dusk", {{"sha256", tvq::common::sha256_hex(w.package).value()}})}));
  w.server.serve("/s3/packs/dusk.codexskin", w.package);
  w.server.serve("/s1/p.png", png);
  const fs::path addresses = w.server.sandbox.root() / "addresses.json";
  tvq::testing::write_file(addresses, json{{"catalogSources", w.server.sources()}}.dump());
  // The driver does not share this process's addresses, so the sources reach it through a file
  // named in the environment. The store folder reaches it through the saved settings.
  w.server.sandbox.set_env(std::string(tvq::app::service_addresses_override_env), utf8(addresses));

  // Each line is one command and gets one answer line, in the same order. The last asks for a path
  // that climbs out of the source and must be refused.
  const auto lines = tvq::test::drive_in(w.server.sandbox,
                                         R"({"cmd":"codex_theme_catalog"})"
                                         "\n"
                                         R"({"cmd":"codex_theme_catalog_preview","args":{"preview":"p.png","version":"1"}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_install_online","args":{"skinId":"dusk"}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_catalog_preview","args":{"preview":"../p.png","version":"1"}})"
                                         "\n");
  ASSERT_EQ(lines.size(), 4u);
  const json catalog = json::parse(lines[0]);
  ASSERT_TRUE(catalog.contains("ok")) << lines[0];
  EXPECT_EQ(catalog["ok"][0]["sourceBase"], w.server.base(3));
  EXPECT_EQ(json::parse(lines[1]), (json{{"ok", "data:image/png;base64," + tvq::common::encode_base64(png)}}));
  EXPECT_EQ(json::parse(lines[2])["ok"]["dir"], utf8(w.store / "dusk")) << lines[2];
  // Both sides are parsed, so spacing and key order do not matter. The doubled braces are how fmt
  // writes a literal brace.
  EXPECT_EQ(json::parse(lines[3]), json::parse(fmt::format(R"({{"err":{}}})",
                                                           refused(ManagerError::engine("目录条目路径非法: ../p.png")).json)));
}

}  // namespace catalog_commands_test
