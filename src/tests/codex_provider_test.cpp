// Codex's provider entry for the routing service (golden config.toml files
// before and after the write in src/tests/golden/codex_provider) and the
// adoption of a routing setup made by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/codex_provider.h"
#include "src/app/routing/managed_adoption.h"
#include "src/app/routing/quorix_store.h"
#include "platform/path_text.h"
#include "src/tests/quorix_component.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace codex_provider_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

constexpr std::uint16_t golden_port = 12345;

// The golden files are read from the source tree, so the tests need TVQ_SOURCE_DIR. When it is
// unset, the early return keeps a null pointer from reaching fs::path.
std::string golden(const std::string& name) {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  if (source == nullptr) return {};
  return read_file(fs::path(source) / "src/tests/golden/codex_provider" / name);
}

// The golden "after" files name the catalogue as @CATALOG@.
std::string with_catalog(std::string text, const fs::path& catalog) {
  // The catalogue lies in the test's sandbox, so a golden file cannot hold its path. Only the
  // first marker is replaced, and a text without one comes back unchanged.
  const std::string marker = "@CATALOG@";
  const auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), tvq::platform::path_to_utf8(catalog));
  return text;
}

class CodexProviderFile : public ::testing::Test {
 protected:
  fs::path config() const { return sandbox_.codex_home() / "config.toml"; }
  fs::path backup() const { return sandbox_.codex_home() / "config.toml.bak"; }
  fs::path catalog() const { return sandbox_.codex_home() / "quorix-catalog.json"; }

  std::expected<void, ManagerError> write(std::string_view id = "quorix", std::string_view slug = "r1/m1") {
    return routing::write_codex_provider(config(), catalog(), id, golden_port, slug);
  }

  tvq::testing::Sandbox sandbox_;
};

TEST_F(CodexProviderFile, KeepsCommentsOtherProvidersAndTablesAndBacksUpThePreviousFile) {
  const std::string before = golden("hand-edited.before.toml");
  write_file(config(), before);
  ASSERT_TRUE(write());
  EXPECT_EQ(read_file(config()), with_catalog(golden("hand-edited.after.toml"), catalog()));
  EXPECT_EQ(read_file(backup()), before);
  // Unchanged bytes are written too: the backup becomes the file from
  // before this write.
  const std::string after = read_file(config());
  ASSERT_TRUE(write());
  // Same arguments, same bytes: the second write has to find its own entry and replace it, or the
  // file would grow with each call.
  EXPECT_EQ(read_file(config()), after);
  EXPECT_EQ(read_file(backup()), after);
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(config()));
  }
}

TEST_F(CodexProviderFile, AMissingFileGetsTheThreeKeysAndBothTablesAndNoBackup) {
  ASSERT_TRUE(write());
  EXPECT_EQ(read_file(config()), with_catalog(golden("missing.after.toml"), catalog()));
  EXPECT_FALSE(fs::exists(backup()));
}

// A bare dot separates keys in TOML, so team.routing without quotes would mean a table routing
// inside a table team, not one provider with a dot in its id.
TEST_F(CodexProviderFile, ADottedProviderIdIsOneQuotedKey) {
  write_file(config(), "[model_providers]\n");
  ASSERT_TRUE(write("team.routing", "r1/m1"));
  const std::string text = read_file(config());
  EXPECT_NE(text.find("[model_providers.\"team.routing\"]\n"), std::string::npos) << text;
  // Catches the unquoted header only: in the quoted one a quotation mark stands between the dot
  // and team.
  EXPECT_EQ(text.find("[model_providers.team"), std::string::npos) << text;
}

// Four valid TOML files hold a plain value or an inline table where the entry belongs, and a fifth
// does not parse. Each error is checked together with the bytes on disk, because the user's file
// must survive a write that cannot go ahead.
TEST_F(CodexProviderFile, RefusalsLeaveTheFileAsItWas) {
  struct ProviderRefusal {
    const char* name;
    std::string text;
    ManagerError error;
  };
  const std::vector<ProviderRefusal> cases = {
      {"inline model_providers", "model = \"x\"\nmodel_providers = { quorix = { name = \"q\" } }\n",
       ManagerError::engine("model_providers 必须是 TOML 表")},
      {"model_providers as a value", "model_providers = 3\n", ManagerError::engine("model_providers 必须是 TOML 表")},
      {"inline provider", "[model_providers]\nquorix = { name = \"q\" }\n",
       ManagerError::engine("Quorix Provider 必须是 TOML 表")},
      {"provider as a value", "[model_providers]\nquorix = \"q\"\n",
       ManagerError::engine("Quorix Provider 必须是 TOML 表")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(config(), c.text);
    fs::remove(backup());
    EXPECT_EQ(write(), std::unexpected(c.error));
    EXPECT_EQ(read_file(config()), c.text);
    EXPECT_FALSE(fs::exists(backup()));
  }
  write_file(config(), "model = [\n");
  const auto broken = write();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(broken.error().text.starts_with("config.toml 格式错误：")) << broken.error().text;
  EXPECT_EQ(read_file(config()), "model = [\n");
}

TEST_F(CodexProviderFile, ALinkOrAFolderIsNeitherReadNorWritten) {
  fs::create_directories(sandbox_.codex_home());
  // A folder at the path of config.toml makes the read itself fail, which is an Internal error,
  // whereas refused contents and links are Engine errors.
  fs::create_directories(config());
  const auto folder = write();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(folder.error().text.starts_with("读取 config.toml 失败：")) << folder.error().text;
  // The path has to be free before a link can be made there. fs::remove deletes a folder only if
  // it is empty.
  fs::remove(config());

  const fs::path target = sandbox_.root() / "elsewhere.toml";
  write_file(target, "model = \"x\"\n");
  // Some systems deny symbolic links to ordinary users; the folder half above has run by then, so
  // only the link half is skipped.
  if (!tvq::testing::make_symlink(target, config(), false)) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(write(), std::unexpected(ManagerError::engine("config.toml 是符号链接，拒绝改写")));
  EXPECT_EQ(read_file(target), "model = \"x\"\n");
  EXPECT_FALSE(fs::exists(backup()));
}

struct SlugCase {
  const char* name;
  json config;
  std::vector<std::string> managed;
  std::optional<std::string> slug;
};

// The slug is the provider id, a slash and its defaultModel. A default of b among the managed a
// and b gives b/mb, while z is not managed and gives way to the first id, a/ma. That choice is
// final: with zz and a managed, the missing zz yields no slug although a has a model.
TEST(CodexModelSlug, PicksTheDefaultRouteWhenManagedElseTheFirst) {
  const json providers = {{"a", {{"defaultModel", "ma"}}}, {"b", {{"defaultModel", "mb"}}}, {"c", {{"x", 1}}}};
  const std::vector<SlugCase> cases = {
      {"default managed", {{"providers", providers}, {"defaultProvider", "b"}}, {"a", "b"}, "b/mb"},
      {"default not managed", {{"providers", providers}, {"defaultProvider", "z"}}, {"a", "b"}, "a/ma"},
      {"default not a text", {{"providers", providers}, {"defaultProvider", 1}}, {"b", "a"}, "b/mb"},
      {"first id missing", {{"providers", providers}}, {"zz", "a"}, std::nullopt},
      {"no default model", {{"providers", providers}}, {"c"}, std::nullopt},
      {"no managed ids", {{"providers", providers}}, {}, std::nullopt},
      {"providers not an object", {{"providers", json::array()}}, {"a"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::codex_model_slug(c.config, c.managed), c.slug) << c.name;
}

// A setup made by hand: the component configured with routes and Codex
// already pointed at the local service with a catalogue.
class RoutingAdoption : public ::testing::Test {
 protected:
  RoutingAdoption() : paths_(component_.paths()) {}

  // The port is a json value so that a test can store a wrong type. Only r1 has a defaultModel;
  // nomodel has a custom model but no default, which keeps it out of the adopted ids.
  void hand_made_setup(const json& port, const json& default_provider = "r1") {
    json config = {{"providers",
                    {{"r1", {{"baseUrl", "https://r1"}, {"defaultModel", "m1"}}},
                     {"nomodel", {{"baseUrl", "https://n"}}}}},
                   {"customModels", {{{"provider", "r1"}, {"modelId", "m1"}}, {{"provider", "nomodel"}, {"modelId", "x"}}}},
                   {"defaultProvider", default_provider}};
    // Null stands for a configuration without a port key.
    if (!port.is_null()) config["port"] = port;
    write_file(paths_.component_config, config.dump());
    write_file(paths_.catalog, json{{"models", {{{"slug", "r1/m1"}}}}}.dump());
    // Single quotes make a TOML literal string, so backslashes in a Windows path need no escaping.
    // Port 9 is none of the expected ports and there is no model key, so finding the expected
    // values later proves that adoption rewrote the file.
    write_file(paths_.codex_config, "model_provider = \"quorix\"\nmodel_catalog_json = '" +
                                        tvq::platform::path_to_utf8(paths_.catalog) +
                                        "'\n[model_providers.quorix]\nbase_url = \"http://127.0.0.1:9/v1\"\n");
  }

  // Must stay ahead of paths_: members are built in declaration order, and the constructor fills
  // paths_ from this one.
  tvq::test::QuorixComponent component_;
  routing::QuorixPaths paths_;
};

// Both type and range count: 0, 70000 and -5 are out of range, and the text 10101 and the float
// 10101.0 are refused although their value would fit. dump writes the float with its decimal
// point, so it is read back as a float.
TEST_F(RoutingAdoption, TakesAWholeNumberPortInRangeElseTheDefault) {
  const std::vector<std::pair<json, std::uint16_t>> ports = {
      {0, 10100}, {70000, 10100}, {10101.0, 10100}, {"10101", 10100}, {-5, 10100}, {nullptr, 10100}, {10101, 10101}};
  for (const auto& [port, expected] : ports) {
    SCOPED_TRACE(port.dump());
    // The cases share one data folder. With the previous case's state still there, the load would
    // return it instead of adopting the new port.
    fs::remove(paths_.managed_state);
    hand_made_setup(port);
    auto state = routing::load_or_adopt_managed_state(paths_);
    ASSERT_TRUE(state) << state.error().text;
    EXPECT_EQ(state->port, expected);
    EXPECT_TRUE(state->enabled);
    EXPECT_EQ(state->codex_provider_id, "quorix");
    EXPECT_EQ(state->managed_provider_ids, std::vector<std::string>{"r1"});
    EXPECT_EQ(state->locked_route, std::optional<std::string>("r1"));
    EXPECT_EQ(routing::load_managed_state(paths_.managed_state), *state);
    const std::string codex = read_file(paths_.codex_config);
    EXPECT_NE(codex.find("model = \"r1/m1\""), std::string::npos) << codex;
    EXPECT_NE(codex.find("base_url = \"http://127.0.0.1:" + std::to_string(expected) + "/v1\""), std::string::npos)
        << codex;
  }
}

TEST_F(RoutingAdoption, HappensOncePerDataFolder) {
  hand_made_setup(10101);
  auto first = routing::load_or_adopt_managed_state(paths_);
  ASSERT_TRUE(first);
  const std::string codex = read_file(paths_.codex_config);
  // New providers later are not adopted again.
  write_file(paths_.component_config,
             json{{"port", 10200},
                  {"providers", {{"r2", {{"baseUrl", "https://r2"}, {"defaultModel", "m2"}}}}},
                  {"customModels", {{{"provider", "r2"}, {"modelId", "m2"}}}}}
                 .dump());
  auto second = routing::load_or_adopt_managed_state(paths_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(paths_.codex_config), codex);
}

// The default provider exists but has no defaultModel, so there is no route to lock. Adoption
// still goes ahead with r1.
TEST_F(RoutingAdoption, ADefaultRouteWithoutModelIsNotLocked) {
  hand_made_setup(10101, "nomodel");
  auto state = routing::load_or_adopt_managed_state(paths_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->locked_route, std::nullopt);
  EXPECT_EQ(state->managed_provider_ids, std::vector<std::string>{"r1"});
}

TEST_F(RoutingAdoption, LeavesEverythingAloneUnlessCodexUsesTheService) {
  hand_made_setup(10101);
  write_file(paths_.codex_config, "model = \"gpt-5\"\n");
  auto state = routing::load_or_adopt_managed_state(paths_);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, tvq::records::ManagedState{});
  EXPECT_FALSE(fs::exists(paths_.managed_state));
  EXPECT_EQ(read_file(paths_.codex_config), "model = \"gpt-5\"\n");
}

TEST_F(RoutingAdoption, AFailedProviderWriteSavesNoState) {
  hand_made_setup(10101);
  // Codex's file refuses the entry: the next load tries again.
  write_file(paths_.codex_config, "model_catalog_json = '" + tvq::platform::path_to_utf8(paths_.catalog) +
                                      "'\n# 127.0.0.1: /v1\nmodel_providers = { a = 1 }\n");
  // Codex's file has the local address only in a comment, yet the error shows that adoption got as
  // far as writing the provider. That write's error comes back unchanged.
  EXPECT_EQ(routing::load_or_adopt_managed_state(paths_),
            std::unexpected(ManagerError::engine("model_providers 必须是 TOML 表")));
  // A saved state would end the retries, because later loads take it instead of adopting.
  EXPECT_FALSE(fs::exists(paths_.managed_state));
}

// A saved state does not spare the load from reading the component's configuration: broken JSON
// there is reported, not passed over in favour of the state.
TEST_F(RoutingAdoption, AnUnreadableComponentConfigurationFailsTheLoad) {
  write_file(paths_.managed_state, tvq::records::write_managed_state(tvq::test::routing_on_state()));
  write_file(paths_.component_config, "{ not json");
  const auto loaded = routing::load_or_adopt_managed_state(paths_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().text.starts_with("Quorix 配置不是有效 JSON：")) << loaded.error().text;
}

}  // namespace codex_provider_test
