// Saving the route table, the component's sync and the restore from the
// backups, against the stand-in component: what each file holds after a
// save, and at each point where a save can fail.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/json_store.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/quorix_sync.h"
#include "src/app/routing/route_save.h"
#include "platform/durable_files.h"
#include "src/tests/patient_routing.h"
#include "src/tests/quorix_component.h"
#include "src/tests/route_files.h"
#include "testing/file_system.h"

namespace route_save_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::ManagedState;
using tvq::test::bak_of;
using tvq::test::file_bytes;
using tvq::test::patient_run;
using tvq::test::QuorixComponent;
using tvq::test::routing_files;
using tvq::test::RoutingFiles;
using tvq::test::two_route_input;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The top-level `model` differs from the "a/m1" the tests look for later, so finding that slug
// proves a rewrite. The comment line shows whether the user's text survives an edit; cases that
// must leave Codex alone compare the whole string.
constexpr const char* codex_config_before = "# my settings\nmodel = \"gpt-5\"\n\n[profiles.work]\nmodel = \"o3\"\n";

// One provider that the saved state lists as managed ("old") and one that it does not ("user"),
// each with its own model entry. A save has to drop the first pair, keep the second and carry the
// unknown top-level key through.
json config_before() {
  return {{"unknownTopLevel", "kept"},
          {"providers",
           {{"old", {{"baseUrl", "https://old.example.com"}, {"defaultModel", "o"}}},
            {"user", {{"baseUrl", "https://user.example.com"}, {"defaultModel", "u"}}}}},
          {"customModels", {{{"provider", "old"}, {"modelId", "o"}}, {{"provider", "user"}, {"modelId", "u"}}}}};
}

// Sets fields a save must clear (`locked_route`, `route_health`) and one it must keep
// (`signed_out`), so a save that resets too much or too little shows up when whole states are
// compared.
ManagedState state_before() {
  ManagedState state = tvq::test::routing_on_state({"old"});
  state.locked_route = "old";
  state.route_health = {{"old/o", "verified"}};
  state.signed_out = true;
  return state;
}

// A setup saved earlier: a managed route "old" beside the user's own.
void seed(const routing::QuorixPaths& paths, bool with_codex_config) {
  // Call this after `place_shim` and before taking a snapshot. It returns void because ASSERT_TRUE
  // leaves the enclosing function with a plain return; a failure there ends `seed`, not the
  // calling test.
  write_file(paths.component_config, config_before().dump(2));
  if (with_codex_config) write_file(paths.codex_config, codex_config_before);
  ASSERT_TRUE(routing::save_managed_state(paths.managed_state, state_before()));
}

// Goes through the real loader, so tests compare the recorded fields and do not depend on how the
// state file is laid out.
ManagedState state_on_disk(const routing::QuorixPaths& paths) {
  return routing::load_managed_state(paths.managed_state);
}

// The state a save of two_route_input() records.
ManagedState saved_state(bool enabled) {
  // Built from `state_before` so that fields a save does not touch, such as `signed_out`, are
  // expected unchanged. The port is not set here: a test that saves another one, like 10123,
  // overrides it. Passing false gives the state expected after a rollback.
  ManagedState state = state_before();
  state.enabled = enabled;
  state.managed_provider_ids = {"a", "b"};
  state.locked_route.reset();
  state.route_health.clear();
  return state;
}

// Walks through three refusals in their order of precedence. The first input is wrong in every way
// at once, and each later call removes the reason for the previous refusal, so the message tells
// which check ran first.
TEST(SaveRoutes, RefusesRoutingOffBeforeLookingForTheComponent) {
  QuorixComponent component;  // nothing installed
  const auto paths = component.paths();
  auto input = two_route_input();
  input.enabled = false;
  // Port 0 is a second mistake beside routing being off. It stays in `input` for the last call,
  // where it becomes the only thing wrong.
  input.port = 0;
  EXPECT_EQ(routing::save_routes(input, patient_run),
            std::unexpected(ManagerError::engine("停用多模型请使用恢复按钮，避免丢失当前配置")));
  // A valid table gets this far and fails only because nothing is installed yet.
  EXPECT_EQ(routing::save_routes(two_route_input(), patient_run),
            std::unexpected(ManagerError::engine("未检测到 Quorix；请先安装多模型组件")));
  component.place_shim();
  input.enabled = true;
  EXPECT_EQ(routing::save_routes(input, patient_run),
            std::unexpected(ManagerError::engine("本机端口必须在 1 到 65535 之间")));
  // None of the three refusals may have created a file, not even the one made with the component
  // in place.
  for (const fs::path& path : {paths.component_config, paths.codex_config, paths.managed_state}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

// Follows one successful save through all it touches: the returned status, the managed state,
// config.json with its backup, config.toml and the number of sync runs. A second save then checks
// the entry ids.
TEST(SaveRoutes, WritesTheTableAndSwitchesRoutingOn) {
  QuorixComponent component;
  component.place_shim();
  const auto paths = component.paths();
  seed(paths, true);
  // Taken as raw text because the backup is later compared byte for byte, which a parsed and
  // re-dumped copy might not match.
  const std::string config_text_before = read_file(paths.component_config);

  const auto status = routing::save_routes(two_route_input(10123), patient_run);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->port, 10123);
  ASSERT_EQ(status->routes.size(), 2u);
  EXPECT_EQ(status->routes[0].id, "a");

  // The lock on "old" and its health record are expected to be gone, since the new table no longer
  // has that route.
  ManagedState expected = saved_state(true);
  expected.port = 10123;
  EXPECT_EQ(state_on_disk(paths), expected);

  const json config = json::parse(read_file(paths.component_config));
  EXPECT_EQ(config["unknownTopLevel"], "kept");
  EXPECT_FALSE(config["providers"].contains("old"));
  EXPECT_EQ(config["providers"]["user"], config_before()["providers"]["user"]);
  // The input key is " sk-a " and the input URL ends in a slash; the stored forms have neither the
  // blanks nor the slash.
  EXPECT_EQ(config["providers"]["a"]["apiKey"], "sk-a");
  EXPECT_EQ(config["providers"]["a"]["baseUrl"], "https://a.example.com/v1");
  // Route "b" was sent without a key, so the member is absent altogether, not present as null or
  // an empty string.
  EXPECT_FALSE(config["providers"]["b"].contains("apiKey"));
  EXPECT_EQ(config["providers"]["b"]["baseUrl"], "http://127.0.0.1:8080");
  // This is the route part of the default route "a/m1".
  EXPECT_EQ(config["defaultProvider"], "a");
  EXPECT_EQ(config["port"], 10123);
  const json& models = config["customModels"];
  // One entry of the user's, two for route "a" and one for "b" make four; the entry of "old" has
  // been removed. The ASSERT matters because the fixed indexes below would otherwise reach past
  // the end.
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0], (json{{"provider", "user"}, {"modelId", "u"}}));
  // The third group must start with 4 (the version) and the fourth with 8, 9, a or b (the
  // variant), which is what marks a random UUID.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<std::string> ids;
  // Starts at 1 because entry 0 is the user's own and has no id. The collected ids are therefore
  // shifted by one: `ids[0]` belongs to `models[1]`.
  for (std::size_t i = 1; i < models.size(); ++i) {
    const std::string id = models[i]["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
    ids.push_back(id);
  }
  // The input lists "m2" before "m1", but entries are written in sorted order, so "m1" comes first
  // for route "a" and the only model of "b" is last.
  EXPECT_EQ(models[1]["displayName"], "m1 · Relay A");
  EXPECT_EQ(models[3]["modelId"], "x");
  // The previous file is the backup.
  EXPECT_EQ(file_bytes(bak_of(paths.component_config)), config_text_before);

  const std::string codex = read_file(paths.codex_config);
  EXPECT_NE(codex.find("# my settings"), std::string::npos) << codex;
  EXPECT_NE(codex.find("model_provider = \"quorix\""), std::string::npos) << codex;
  EXPECT_NE(codex.find("model = \"a/m1\""), std::string::npos) << codex;
  // The address Codex gets must carry the port of this save, 10123, and not the 10100 that
  // `two_route_input` uses by default.
  EXPECT_NE(codex.find("base_url = \"http://127.0.0.1:10123/v1\""), std::string::npos) << codex;
  EXPECT_EQ(component.runs_of("sync"), 1u);

  // Every save draws new entry ids.
  ASSERT_TRUE(routing::save_routes(two_route_input(10123), patient_run));
  const json again = json::parse(read_file(paths.component_config));
  // The second save replaces the entries of "a" and "b" instead of adding to them, so each
  // position holds the same model as before and can be compared with `ids[i - 1]`.
  for (std::size_t i = 1; i < again["customModels"].size(); ++i) {
    EXPECT_NE(again["customModels"][i]["id"].get<std::string>(), ids[i - 1]);
  }
}

// Makes the atomic store fail when it puts config.toml in place.
tvq::app::FileOps failing_codex_config_rename() {
  // Starts from the real operations and swaps only the rename, so writing the new content still
  // happens. The test is on the target's exact file name: "config.json" and even "config.toml.bak"
  // still go through the platform's replace.
  auto ops = tvq::app::system_file_ops();
  ops.replace_file = [](const fs::path& from, const fs::path& to) {
    if (to.filename() == "config.toml") return std::make_error_code(std::errc::io_error);
    return tvq::platform::replace_file(from, to);
  };
  return ops;
}

// Each case sets up a fresh component, makes one step of the save fail and hands the snapshots
// from before and after to its own `check`. The order of the steps shows in what is left behind:
// candidate check, config.json, config.toml, then sync.
TEST(SaveRoutes, EachPointOfFailureLeavesTheFilesItShould) {
  struct Case {
    std::string name;
    // Scripted results by component command. A command without an entry keeps its normal
    // behaviour, so an empty object means that the component itself does not fail.
    json script;
    bool fail_codex_write = false;
    bool codex_config_existed = true;
    std::string error_prefix;
    // Checks the files after the failure against those before it.
    std::function<void(const RoutingFiles& before, const RoutingFiles& after, const routing::QuorixPaths&)> check;
  };
  // What a rolled-back save leaves: the two files as before (their backups
  // too), the state saved with routing off and the new ids.
  const auto rolled_back = [](const RoutingFiles& before, const RoutingFiles& after,
                              const routing::QuorixPaths& paths) {
    // The old table must be back even though the save had already replaced both files by the time
    // the sync ran.
    EXPECT_EQ(after.bytes.at("config.json"), before.bytes.at("config.json"));
    EXPECT_EQ(after.bytes.at("config.toml"), before.bytes.at("config.toml"));
    // The backups hold the same: each file was written once before.
    EXPECT_EQ(after.bytes.at("config.json.bak"), before.bytes.at("config.json"));
    EXPECT_EQ(after.bytes.at("config.toml.bak"), before.bytes.at("config.toml"));
    // The state is not rolled back with the files: it lists "a" and "b" as managed while
    // config.json again holds "old", and routing is off.
    EXPECT_EQ(state_on_disk(paths), saved_state(false));
  };
  // A scripted "sync" that merely exits with 0 writes no catalogue. The file left from before then
  // still names only "a/m1", so "a/m2" and "b/x" are missing and the save counts as incomplete
  // despite the successful exit.
  const std::vector<Case> cases = {
      {"candidate rejected", {{"config", {{"stderr", "config invalid: provider a\n"}, {"exit", 1}}}}, false, true,
       "Quorix 命令失败：config invalid: provider a",
       [](const RoutingFiles& before, const RoutingFiles& after, const routing::QuorixPaths& paths) {
         // The component checks a candidate file first, so a rejection comes before any of the
         // real files or backups is written.
         EXPECT_EQ(after, before);
         EXPECT_FALSE(fs::exists(routing::candidate_config_path(paths.component_config)));
       }},
      {"config.toml not written", json::object(), true, true, "原子保存 config.toml 失败：",
       [](const RoutingFiles& before, const RoutingFiles& after, const routing::QuorixPaths&) {
         // At this point config.json has been replaced and its backup holds the old table. The
         // state is written later, so it and its backup must be untouched.
         EXPECT_NE(after.bytes.at("config.json"), before.bytes.at("config.json"));
         EXPECT_EQ(after.bytes.at("config.json.bak"), before.bytes.at("config.json"));
         EXPECT_EQ(after.bytes.at("config.toml"), before.bytes.at("config.toml"));
         EXPECT_EQ(after.bytes.at("managed-state.json"), before.bytes.at("managed-state.json"));
         EXPECT_EQ(after.bytes.at("managed-state.json.bak"), before.bytes.at("managed-state.json.bak"));
       }},
      {"sync fails", {{"sync", {{"stderr", "upstream unreachable"}, {"exit", 3}}}}, false, true,
       "Quorix 命令失败：upstream unreachable", rolled_back},
      {"catalogue incomplete", {{"sync", {{"exit", 0}}}}, false, true, "Quorix 同步完成但模型目录不完整；已恢复原配置",
       rolled_back},
      // A config.toml the save created goes again: an older backup beside it
      // is not its content.
      {"sync fails, no config.toml before", {{"sync", {{"stderr", "down"}, {"exit", 1}}}}, false, false,
       "Quorix 命令失败：down",
       [](const RoutingFiles& before, const RoutingFiles& after, const routing::QuorixPaths& paths) {
         EXPECT_EQ(after.bytes.at("config.json"), before.bytes.at("config.json"));
         // No file existed before the save, so undoing it means removing config.toml; copying the
         // stale backup over it would give the user content they did not have.
         EXPECT_EQ(after.bytes.at("config.toml"), std::nullopt);
         EXPECT_EQ(after.bytes.at("config.toml.bak"), before.bytes.at("config.toml.bak"));
         EXPECT_EQ(state_on_disk(paths), saved_state(false));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuorixComponent component;
    component.place_shim();
    const auto paths = component.paths();
    seed(paths, c.codex_config_existed);
    // Only where no config.toml exists: a leftover backup the rollback might wrongly take for the
    // previous content.
    if (!c.codex_config_existed) write_file(bak_of(paths.codex_config), "stale = true\n");
    // A catalogue from an earlier sync that lacks the new routes' models.
    write_file(paths.catalog, R"({"models":[{"slug":"a/m1"}]})");
    component.script(c.script);
    // Must come after all the seeding, the stale backup included, or the comparison would report
    // the setup as a change.
    const RoutingFiles before = routing_files(paths);
    // Held in an optional so that the override covers just the one save. It is reset before
    // anything is checked, and the next case starts with the real operations.
    std::optional<tvq::app::ScopedFileOps> failing;
    if (c.fail_codex_write) failing.emplace(failing_codex_config_rename());
    const auto saved = routing::save_routes(two_route_input(), patient_run);
    failing.reset();
    ASSERT_FALSE(saved);
    // `rfind` with position 0 is a starts-with test. Only the beginning is fixed because the
    // system's own error text may follow it.
    EXPECT_EQ(saved.error().text.rfind(c.error_prefix, 0), 0u) << saved.error().text;
    c.check(before, routing_files(paths), paths);
  }
}

// Runs the sync alone, on files written directly. The cases cover an unusable catalogue, a failing
// command, where the port comes from and a table that gives no default slug.
TEST(SyncComponent, PointsCodexAtTheDefaultRouteOnlyWithACatalogue) {
  struct Case {
    std::string name;
    json config;
    ManagedState state;
    json script;
    std::optional<std::string> catalog;    // left before the sync
    std::optional<std::string> error;      // else the sync succeeds
    std::optional<std::string> codex_has;  // else config.toml stays as it was
  };
  // It has no `defaultProvider` and no `port`, so the sync must get the slug "a/m1" from the
  // managed id and find the port elsewhere.
  const json one_route = {{"providers", {{"a", {{"baseUrl", "https://a"}, {"defaultModel", "m1"}}}}},
                          {"customModels", {{{"provider", "a"}, {"modelId", "m1"}}}}};
  json user_default = one_route;
  user_default["providers"]["user"] = {{"baseUrl", "https://u"}, {"defaultModel", "u"}};
  user_default["defaultProvider"] = "user";
  // Port 0 in the state stands for no port: the expected address then has config.json's 10555 if
  // that is set, and 10100 if it is not.
  ManagedState port_zero = tvq::test::routing_on_state({"a"});
  port_zero.port = 0;
  const std::vector<Case> cases = {
      {"no catalogue", one_route, port_zero, {{"sync", {{"exit", 0}}}}, std::nullopt,
       "Quorix 同步完成但没有生成可用模型目录", std::nullopt},
      {"catalogue without slugs", one_route, port_zero, {{"sync", {{"exit", 0}}}}, R"({"models":[{"name":"m1"}]})",
       "Quorix 同步完成但没有生成可用模型目录", std::nullopt},
      {"sync fails", one_route, port_zero, {{"sync", {{"stderr", "no"}, {"exit", 1}}}}, std::nullopt,
       "Quorix 命令失败：no", std::nullopt},
      // No port in config.json and none in the state: the default port.
      {"port from nowhere", one_route, port_zero, json::object(), std::nullopt, std::nullopt,
       "base_url = \"http://127.0.0.1:10100/v1\""},
      {"port from config.json", [&] { json c = one_route; c["port"] = 10555; return c; }(), port_zero,
       json::object(), std::nullopt, std::nullopt, "base_url = \"http://127.0.0.1:10555/v1\""},
      // The default provider is not managed and the first managed id has
      // no entry: Codex is left alone.
      {"no slug", user_default, tvq::test::routing_on_state({"gone"}), json::object(), std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuorixComponent component;
    component.place_shim();
    const auto paths = component.paths();
    write_file(paths.component_config, c.config.dump());
    write_file(paths.codex_config, codex_config_before);
    ASSERT_TRUE(routing::save_managed_state(paths.managed_state, c.state));
    if (c.catalog) write_file(paths.catalog, *c.catalog);
    component.script(c.script);
    const auto synced = routing::sync_component(patient_run);
    // With neither `error` nor `codex_has` set, as in "no slug", the sync has to succeed and still
    // leave config.toml alone.
    if (c.error) {
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().text, *c.error);
    } else {
      EXPECT_TRUE(synced) << synced.error().text;
    }
    const std::string codex = read_file(paths.codex_config);
    if (c.codex_has) {
      EXPECT_NE(codex.find(*c.codex_has), std::string::npos) << codex;
      EXPECT_NE(codex.find("model = \"a/m1\""), std::string::npos) << codex;
    } else {
      EXPECT_EQ(codex, codex_config_before);
      // The setup writes config.toml directly and makes no backup, so a backup here would reveal a
      // rewrite even if the text came out the same.
      EXPECT_FALSE(fs::exists(bak_of(paths.codex_config)));
    }
    // The sync saves no state of its own.
    EXPECT_EQ(state_on_disk(paths), c.state);
  }
}

// Restores with no backup, one backup, both, and a failing write. On success only files with a
// backup change and routing goes off; on failure nothing changes.
TEST(RestoreBackup, PutsBackWhatHasABackupAndSwitchesRoutingOff) {
  struct Case {
    std::string name;
    std::optional<std::string> config_bak;
    std::optional<std::string> codex_bak;
    bool fail_writes = false;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"no backup at all", std::nullopt, std::nullopt, false, "没有可恢复的 Quorix 配置备份"},
      {"only config.toml.bak", std::nullopt, "restored = \"toml\"\n", false, std::nullopt},
      {"both", R"({"restored":"json"})", "restored = \"toml\"\n", false, std::nullopt},
      {"copy fails", R"({"restored":"json"})", "restored = \"toml\"\n", true, "恢复Quorix 配置失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuorixComponent component;
    component.place_shim();
    const auto paths = component.paths();
    write_file(paths.component_config, R"({"current":"json"})");
    write_file(paths.codex_config, "current = \"toml\"\n");
    if (c.config_bak) write_file(bak_of(paths.component_config), *c.config_bak);
    if (c.codex_bak) write_file(bak_of(paths.codex_config), *c.codex_bak);
    ManagedState state = tvq::test::routing_on_state({"a"});
    // A restore must keep the lock, unlike a save of a new table, which clears it. The expected
    // state below differs from this one in `enabled` alone.
    state.locked_route = "a";
    ASSERT_TRUE(routing::save_managed_state(paths.managed_state, state));
    const RoutingFiles before = routing_files(paths);

    std::optional<tvq::app::ScopedFileOps> failing;
    if (c.fail_writes) {
      auto ops = tvq::app::system_file_ops();
      // Every attempt to write a new file reports a full disk, so the restore fails before it can
      // put any content in place.
      ops.write_new_file = [](const fs::path&, std::string_view, tvq::platform::FileAccess) {
        return std::make_error_code(std::errc::no_space_on_device);
      };
      failing.emplace(ops);
    }
    const auto restored = routing::restore_backup(patient_run);
    failing.reset();
    const RoutingFiles after = routing_files(paths);
    if (c.error) {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().text.rfind(*c.error, 0), 0u) << restored.error().text;
      // The snapshot includes the managed state, so this also proves that routing stays on when
      // the restore did not happen.
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(restored) << restored.error().text;
    EXPECT_FALSE(restored->enabled);
    // Without a backup the current config.json is kept. The config.toml check below needs no such
    // choice, since both successful cases have a backup for it.
    EXPECT_EQ(after.bytes.at("config.json"), c.config_bak ? c.config_bak : before.bytes.at("config.json"));
    EXPECT_EQ(after.bytes.at("config.toml"), c.codex_bak);
    // The backups stay as they were; the restored file is the owner's.
    EXPECT_EQ(after.bytes.at("config.json.bak"), c.config_bak);
    EXPECT_EQ(after.bytes.at("config.toml.bak"), c.codex_bak);
    // The backup was written by the test helper, so the owner-only access has to come from the
    // restore itself. The check is left out on Windows.
    if (!QuorixComponent::on_windows()) {
      EXPECT_TRUE(tvq::testing::only_owner_can_access(paths.codex_config));
    }
    ManagedState off = state;
    off.enabled = false;
    EXPECT_EQ(state_on_disk(paths), off);
  }
}

}  // namespace route_save_test
