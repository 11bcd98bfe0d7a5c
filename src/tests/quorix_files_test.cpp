// Where the routing component's files lie on each platform, how a
// ready-made component is found, the managed state's store (.bak fallback,
// read-back, owner-only files) and the read-only checks over the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/routing_state_records.h"
#include "src/app/core/json_store.h"
#include "src/app/routing/quorix_checks.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_profile.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/routing_lock.h"
#include "platform/path_text.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::app::Platform;
using tvq::errors::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

// Gives a path the spelling the command fields are compared in. lexically_normal works on the text
// alone, so the file need not exist.
std::string text_of(const fs::path& path) { return tvq::platform::path_to_utf8(path.lexically_normal()); }

// The optional fields are compared directly with text, which fails when they are empty as well as
// when they differ. The component and Node targets spell the platform differently, "windows-x64"
// and "win-x64", so one cannot stand in for the other.
TEST(QuorixProfile, HoldsEachPlatformsNames) {
  const auto windows = routing::quorix_profile_for(Platform::Windows, "x86_64");
  EXPECT_EQ(windows.node_program, "node.exe");
  EXPECT_EQ(windows.npm_program, "npm.cmd");
  // The vector comparison fixes the order too: the .cmd names come before the .exe names and the
  // bare names last, with "qxr" ahead of "quorix" in each pair.
  EXPECT_EQ(windows.shim_names,
            (std::vector<std::string>{"qxr.cmd", "quorix.cmd", "qxr.exe", "quorix.exe", "qxr", "quorix"}));
  EXPECT_EQ(windows.component_target, "windows-x64");
  EXPECT_EQ(windows.node_target, "win-x64");
  EXPECT_EQ(windows.node_archive, "node-v22.19.0-win-x64.zip");
  EXPECT_EQ(windows.platform_text, "windows");
  EXPECT_EQ(windows.arch_text, "x86_64");
  EXPECT_TRUE(windows.supported);

  // A variable called just "linux" would clash with a macro that GNU dialects of C++ predefine on
  // that platform.
  const auto linux_profile = routing::quorix_profile_for(Platform::Linux, "x86_64");
  EXPECT_EQ(linux_profile.node_program, "node");
  EXPECT_EQ(linux_profile.npm_program, "npm");
  EXPECT_EQ(linux_profile.shim_names, (std::vector<std::string>{"qxr", "quorix"}));
  EXPECT_FALSE(linux_profile.component_target);
  EXPECT_FALSE(linux_profile.node_target);
  EXPECT_FALSE(linux_profile.node_archive);
  EXPECT_EQ(linux_profile.platform_text, "linux");
  EXPECT_EQ(linux_profile.arch_text, "x86_64");
  EXPECT_FALSE(linux_profile.supported);

  // Running under Wine is enough to expect the Windows program name, whatever running_platform
  // answers.
  const auto expected_running = tvq::testing::running_under_wine() || tvq::app::running_platform() == Platform::Windows
                                    ? windows.node_program
                                    : linux_profile.node_program;
  EXPECT_EQ(routing::current_quorix_profile().node_program, expected_running);
}

// Only Windows on x86-64 has a ready-made component and a private Node;
// the processor's name is passed on as it is.
TEST(QuorixProfile, OnlyWindowsOnX86_64HasAnInstallFormOfItsOwn) {
  struct Case {
    Platform platform;
    std::string arch;
    bool supported;
  };
  const std::vector<Case> cases = {
      {Platform::Windows, "x86_64", true},  {Platform::Windows, "aarch64", false},
      {Platform::Windows, "unknown", false}, {Platform::Linux, "x86_64", false},
      {Platform::Linux, "aarch64", false},   {Platform::Macos, "aarch64", false},
  };
  // The three optional names must be present exactly when supported is true, so a caller that has
  // checked supported may read them. An unsupported processor still gets a profile, with its name
  // unchanged.
  for (const auto& c : cases) {
    const auto profile = routing::quorix_profile_for(c.platform, c.arch);
    SCOPED_TRACE(profile.platform_text + "-" + c.arch);
    EXPECT_EQ(profile.arch_text, c.arch);
    EXPECT_EQ(profile.supported, c.supported);
    EXPECT_EQ(profile.component_target.has_value(), c.supported);
    EXPECT_EQ(profile.node_target.has_value(), c.supported);
    EXPECT_EQ(profile.node_archive.has_value(), c.supported);
  }
}

// The running program's profile names the processor it was built for.
TEST(QuorixProfile, TheProgramsProfileNamesTheProcessorOfItsBuild) {
#if defined(__x86_64__) || defined(_M_X64)
  // The value is picked by the preprocessor because the profile describes the build, not the
  // machine: an x86-64 program run by emulation on an ARM processor still reports "x86_64".
  const std::string built_for = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const std::string built_for = "aarch64";
#else
  const std::string built_for = "unknown";
#endif
  const auto& profile = routing::current_quorix_profile();
  EXPECT_EQ(profile.arch_text, built_for);
  const bool windows_build = tvq::app::running_platform() == Platform::Windows;
  EXPECT_EQ(profile.supported, windows_build && built_for == "x86_64");
}

// The four files lie under three separate roots: the Codex home, the user's home and the manager's
// data folder. Resolving them is path arithmetic only, which the two checks for absent folders
// confirm.
TEST(QuorixPaths, JoinsTheFourFilesAndCreatesNothing) {
  tvq::testing::Sandbox sandbox;
  const auto paths = routing::quorix_paths();
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->codex_config, sandbox.codex_home() / "config.toml");
  EXPECT_EQ(paths->catalog, sandbox.codex_home() / "quorix-catalog.json");
  EXPECT_EQ(paths->component_config, sandbox.home() / ".quorix" / "config.json");
  EXPECT_EQ(paths->managed_state, sandbox.manager_data() / "quorix" / "managed-state.json");
  EXPECT_FALSE(fs::exists(sandbox.home() / ".quorix"));
  EXPECT_FALSE(fs::exists(sandbox.manager_data() / "quorix"));

  // The versions are part of the folder names, so a change of the component or Node version moves
  // the runtime folder and this expectation with it.
  EXPECT_EQ(routing::npm_runtime_dir(), sandbox.manager_data() / "quorix" / "runtime" / "2.22.0");
  const auto windows = routing::quorix_profile_for(Platform::Windows, "x86_64");
  EXPECT_EQ(routing::node_runtime_dir(windows), sandbox.manager_data() / "quorix" / "node" / "22.19.0" / "win-x64");
  // No Node distribution is named for other platforms: no private runtime.
  EXPECT_EQ(routing::node_runtime_dir(routing::quorix_profile_for(Platform::Linux, "x86_64")),
            std::unexpected(std::string("无法定位 Quorix Node 运行时目录")));
}

TEST(QuorixPaths, WithoutADataFolderEveryResolverFails) {
  tvq::testing::Sandbox sandbox;
  // This has to follow the sandbox's construction, because it changes the environment of the
  // sandbox that is already in force.
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "broken");  // an invalid smoke run has no data folder
  EXPECT_EQ(routing::quorix_paths(), std::unexpected(std::string("无法定位 Tessarin 数据目录")));
  // The profile passed here does name a Node distribution, so the failure comes from the data
  // folder. The message is the same as for a profile without a distribution; the other two
  // resolvers have texts of their own.
  EXPECT_EQ(routing::node_runtime_dir(routing::quorix_profile_for(Platform::Windows, "x86_64")),
            std::unexpected(std::string("无法定位 Quorix Node 运行时目录")));
  EXPECT_EQ(routing::npm_runtime_dir(), std::unexpected(std::string("无法定位 Quorix 组件目录")));
  // Looking for the component has no error to report: without a data folder it simply finds
  // nothing.
  EXPECT_FALSE(routing::managed_component_command(routing::quorix_profile_for(Platform::Windows, "x86_64")));
}

// A ready-made component root: "node" and "entry" say what to put at the
// runtime and entry-script places ("file", "folder" or nothing).
void make_root(const fs::path& root, const routing::QuorixProfile& profile, std::string_view node,
               std::string_view entry) {
  // The runtime's file name depends on the profile, "node.exe" or "node", so a root made for one
  // profile is not complete for the other.
  const fs::path node_path = root / "runtime" / profile.node_program;
  const fs::path entry_path = root / "quorix" / tvq::platform::path_from_utf8(routing::quorix_entry_script);
  // Any other kind, such as the empty text, creates nothing at that place, which is how an
  // incomplete root is made.
  for (const auto& [path, kind] : {std::pair{node_path, node}, std::pair{entry_path, entry}}) {
    if (kind == "file") write_file(path, "x");
    if (kind == "folder") fs::create_directories(path);
  }
}

// A root counts only when both the runtime and the entry script are regular files; a folder of the
// right name is as good as nothing. An incomplete root is skipped as a whole, so a runtime from
// one root is never paired with a script from the other.
TEST(ManagedComponent, TakesTheFirstCompleteRootOfEitherProfile) {
  struct Case {
    std::string name;
    std::string current_node, current_entry, pinned_node, pinned_entry;
    std::string expected_root;  // "current", "2.22.0" or "" (nothing)
  };
  // In the second case "current" has its runtime but no entry script, so the answer comes from
  // "2.22.0". In the fourth the script place of "current" is a folder and nothing is pinned, so
  // there is no answer.
  const std::vector<Case> cases = {
      {"both complete: current wins", "file", "file", "file", "file", "current"},
      {"current lacks the entry script", "file", "", "file", "file", "2.22.0"},
      {"current's node is a folder", "folder", "file", "file", "file", "2.22.0"},
      {"current's entry is a folder", "file", "folder", "", "", ""},
      {"only the pinned version", "", "", "file", "file", "2.22.0"},
      {"nothing installed", "", "", "", "", ""},
  };
  for (const Platform platform : {Platform::Windows, Platform::Linux}) {
    const auto profile = routing::quorix_profile_for(platform, "x86_64");
    // Linux has no ready-made target; its rules are checked on roots given.
    const std::string target = profile.component_target.value_or("linux-x64");
    for (const auto& c : cases) {
      tvq::testing::Sandbox sandbox;
      const fs::path components = sandbox.manager_data() / "quorix" / "components";
      make_root(components / "current" / target, profile, c.current_node, c.current_entry);
      make_root(components / "2.22.0" / target, profile, c.pinned_node, c.pinned_entry);
      // The order of this list is the order of preference, and it must equal what
      // managed_component_roots returns on Windows, as compared at the end of the loop body.
      const std::vector<fs::path> roots = {components / "current" / target, components / "2.22.0" / target};
      const auto found = routing::find_quorix_runtime(roots, profile);
      SCOPED_TRACE(c.name + " / " + profile.platform_text);
      if (c.expected_root.empty()) {
        EXPECT_FALSE(found);
        continue;
      }
      const fs::path root = components / c.expected_root / target;
      ASSERT_TRUE(found);
      EXPECT_EQ(found->program, text_of(root / "runtime" / profile.node_program));
      // The script is the single argument of the runtime, so a caller can add the component's own
      // arguments after it.
      ASSERT_EQ(found->args.size(), 1u);
      EXPECT_EQ(found->args[0],
                text_of(root / "quorix" / "node_modules" / "@pelmor08" / "quorix" / "bin" / "qxr.mjs"));
      if (platform == Platform::Windows) {
        EXPECT_EQ(routing::managed_component_roots(profile, sandbox.manager_data() / "quorix"), roots);
      }
    }
  }
  // Without a component target there are no roots to look in, whatever base folder is given.
  EXPECT_TRUE(routing::managed_component_roots(routing::quorix_profile_for(Platform::Linux, "x86_64"), "q").empty());
}

TEST(ManagedComponent, IsFoundInTheDataFolderOnTheRunningPlatform) {
  tvq::testing::Sandbox sandbox;
  const auto& profile = routing::current_quorix_profile();
  // This return also guards the dereferences of component_target below, which would be undefined
  // on an empty optional.
  if (!profile.component_target) {
    EXPECT_FALSE(routing::managed_component_command());
    return;
  }
  // Only the "current" root is made here; the preference between the two roots has its own test.
  make_root(sandbox.manager_data() / "quorix" / "components" / "current" / *profile.component_target, profile, "file",
            "file");
  const auto found = routing::managed_component_command();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, text_of(sandbox.manager_data() / "quorix" / "components" / "current" /
                                    *profile.component_target / "runtime" / profile.node_program));
}

// The two texts differ in their provider id, "quorix" against "bak", so that one field tells which
// file was read. The backup has just the three required keys and must still load, so
// managedProviderIds is optional.
const std::string valid_state =
    R"({"codexProviderId":"quorix","enabled":true,"port":10100,"managedProviderIds":["a"]})";
const std::string valid_backup = R"({"codexProviderId":"bak","enabled":false,"port":7})";

// load_managed_state returns a plain state and no error. A file is taken or dropped as a whole:
// when one required key is missing or of the wrong type, none of its other values are mixed with
// the backup's.
TEST(ManagedStateStore, FallsBackToTheBackupThenTheDefaultSilently) {
  struct Case {
    std::string name;
    std::optional<std::string> file, backup;
    std::string expected_provider;  // "" = the default state
  };
  // The required keys are codexProviderId, enabled and port. In the case without a port the file's
  // own provider id "quorix" is lost and "bak" comes back; with no backup the same text gives the
  // default state.
  const std::vector<Case> cases = {
      {"the file itself", valid_state, valid_backup, "quorix"},
      {"extra keys are ignored", R"({"codexProviderId":"quorix","enabled":true,"port":1,"future":[1]})",
       std::nullopt, "quorix"},
      {"no port: the backup", R"({"codexProviderId":"quorix","enabled":true})", valid_backup, "bak"},
      {"no enabled: the backup", R"({"codexProviderId":"quorix","port":1})", valid_backup, "bak"},
      {"no provider id: the backup", R"({"enabled":true,"port":1})", valid_backup, "bak"},
      {"port of the wrong type: the backup", R"({"codexProviderId":"q","enabled":true,"port":"1"})", valid_backup,
       "bak"},
      {"not JSON: the backup", "{", valid_backup, "bak"},
      {"missing: the backup", std::nullopt, valid_backup, "bak"},
      {"no port and no backup: the default", R"({"codexProviderId":"quorix","enabled":true})", std::nullopt, ""},
      {"both broken: the default", "[]", "nope", ""},
      {"nothing at all: the default", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path path = sandbox.root() / "quorix" / "managed-state.json";
    // The folder must exist even when a case writes neither file, since directory_iterator throws
    // on a missing folder.
    fs::create_directories(path.parent_path());
    if (c.file) write_file(path, *c.file);
    if (c.backup) write_file(sandbox.root() / "quorix" / "managed-state.json.bak", *c.backup);
    const auto state = routing::load_managed_state(path);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state.codex_provider_id, c.expected_provider);
    // An empty provider id alone would not prove the default, so the whole state is compared.
    if (c.expected_provider.empty()) {
      EXPECT_EQ(state, routing::ManagedState{});
    }
    // Reading writes nothing.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) ++entries;
    // Two files given means two entries afterwards. Falling back therefore neither repairs the
    // damaged file nor creates a missing one.
    EXPECT_EQ(entries, (c.file ? 1u : 0u) + (c.backup ? 1u : 0u));
  }
}

// The single-file reader returns the reason that load_managed_state swallows, and it does not look
// at the backup.
TEST(ManagedStateStore, SingleFileReadNamesWhyItFailed) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "managed-state.json";
  EXPECT_EQ(routing::read_managed_state_file(path), std::unexpected(tvq::testing::missing_file_reason()));
  write_file(path, R"({"enabled":true,"codexProviderId":"q"})");
  // The text is valid JSON with two of the three required keys, so the message has to name the one
  // that is absent.
  const auto missing_port = routing::read_managed_state_file(path);
  ASSERT_FALSE(missing_port);
  EXPECT_NE(missing_port.error().find("missing field `port`"), std::string::npos) << missing_port.error();
  // The file has to go first, because a folder cannot be created where a file stands.
  fs::remove(path);
  fs::create_directories(path);  // a folder is no record
  EXPECT_FALSE(routing::read_managed_state_file(path));
  // No .bak lies beside the path here, so the fallback ends at the default.
  EXPECT_EQ(routing::load_managed_state(path), routing::ManagedState{});
}

// Each successful save turns the previous file into the .bak, so the backup is one save behind.
TEST(ManagedStateStore, SavesSortedPrettyOwnerOnlyAndKeepsTheBackup) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.manager_data() / "quorix" / "managed-state.json";
  routing::ManagedState first;
  first.enabled = true;
  first.port = 10100;
  first.codex_provider_id = "quorix";
  // The test makes no "quorix" folder, so the save has to create it. With no earlier file there is
  // nothing to back up yet.
  ASSERT_TRUE(routing::save_managed_state(path, first));
  const std::string first_bytes = read_file(path);
  EXPECT_EQ(first_bytes, tvq::records::write_managed_state(first));
  // The 18 characters are the brace, the line break, two spaces, the quote and the 13 letters of
  // "codexProvider". They show the indent of two and the key that sorts first.
  EXPECT_EQ(first_bytes.substr(0, 18), "{\n  \"codexProvider");
  EXPECT_NE(first_bytes.back(), '\n');

  routing::ManagedState second = first;
  second.locked_route = "r1";
  second.route_health["r1/m"] = "verified";
  ASSERT_TRUE(routing::save_managed_state(path, second));
  EXPECT_EQ(routing::load_managed_state(path), second);
  // The backup must hold the earlier bytes unchanged, not a fresh serialization of the earlier
  // state.
  EXPECT_EQ(read_file(sandbox.manager_data() / "quorix" / "managed-state.json.bak"), first_bytes);
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path.parent_path()));
  }
  // A damaged file falls back to the copy before the last save.
  write_file(path, "{");
  // The result is the first state, not the second: the route lock and health added by the last
  // save are lost with the damaged file.
  EXPECT_EQ(routing::load_managed_state(path), first);
}

TEST(QuorixJsonFile, WritesAnyValueAndNamesEachFailingStep) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.home() / ".quorix" / "config.json";
  // The keys are given out of order on both levels because json objects sort them, which makes the
  // written text predictable. The empty object checks that it prints as "{}" on one line.
  const json value = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}, {"providers", json::object()}};
  ASSERT_TRUE(routing::save_json_file(path, value));
  EXPECT_EQ(read_file(path),
            "{\n  \"alpha\": {\n    \"a\": null,\n    \"b\": true\n  },\n  \"providers\": {},\n  \"zeta\": 1\n}");
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path.parent_path()));
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
  }

  // A text that is not UTF-8 is refused before anything is written.
  const std::string before = read_file(path);
  // The byte FF occurs in no valid UTF-8 text, so serialization fails first and the old file stays
  // as it was. The message names that step, not the saving.
  const auto bad = routing::save_json_file(path, json{{"apiKey", std::string("sk-\xff")}});
  EXPECT_EQ(bad, std::unexpected(ManagerError::internal("序列化 Quorix 配置失败：text is not valid UTF-8")));
  EXPECT_EQ(read_file(path), before);

  {
    auto ops = tvq::app::system_file_ops();
    // Only the replacing step fails, so the new text has been produced but must not reach the
    // target. The start of the message tells this step from the others.
    ops.replace_file = [](const fs::path&, const fs::path&) {
      return std::make_error_code(std::errc::permission_denied);
    };
    tvq::app::ScopedFileOps failing(ops);
    const auto failed = routing::save_json_file(path, json{{"apiKey", "sk-secret"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ManagerError::Kind::Internal);
    EXPECT_EQ(failed.error().text.rfind("原子保存 Quorix 配置失败：", 0), 0u) << failed.error().text;
    // The value being saved holds a key, and an error text may end up on screen or in a log, so
    // the value must not be quoted in it.
    EXPECT_EQ(failed.error().text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(read_file(path), before);
  }
  {
    // A file that reads back differently (another writer, a filter driver)
    // is not taken as saved.
    auto ops = tvq::app::system_file_ops();
    // The extra space leaves the JSON value equal and changes only the bytes. The refusal thus
    // shows that the read-back compares the text and not the parsed value. The real writer is
    // called through system_file_ops, since going through the replaced one would recurse.
    ops.write_new_file = [](const fs::path& target, std::string_view bytes, tvq::platform::FileAccess access) {
      return tvq::app::system_file_ops().write_new_file(target, std::string(bytes) + " ", access);
    };
    tvq::app::ScopedFileOps changing(ops);
    EXPECT_EQ(routing::save_json_file(path, json{{"k", 1}}),
              std::unexpected(ManagerError::internal("Quorix 配置回读不一致")));
  }
}

// An id is kept when a custom model names it and its provider entry has both baseUrl and
// defaultModel as text.
TEST(QuorixChecks, ManagedProviderIdsKeepCompleteRoutesSorted) {
  // Traced through: "b" appears twice and is kept once, "a" is kept, "c" has no default model,
  // "ghost" has no provider entry, and "d" is complete but no custom model names it. Entries that
  // are not objects, or whose provider is missing or not text, are skipped without failing the
  // rest.
  const json config = json::parse(R"({
    "customModels": [{"provider": "b"}, {"provider": "a"}, {"provider": "b"}, {"provider": "c"},
                     {"provider": 5}, "x", {"modelId": "m"}, {"provider": "ghost"}],
    "providers": {"a": {"baseUrl": "u", "defaultModel": "m"}, "b": {"baseUrl": "u", "defaultModel": "m", "x": 1},
                  "c": {"baseUrl": "u"}, "d": {"baseUrl": "u", "defaultModel": "m"}}})");
  EXPECT_EQ(routing::managed_provider_ids(config), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(routing::managed_provider_ids(json::parse(R"({"customModels": {}})")).empty());
  EXPECT_TRUE(routing::managed_provider_ids(json::array()).empty());

  // The lookup asks only about the provider entry, so "d" is found here although
  // managed_provider_ids leaves it out. A baseUrl that is a number counts as missing.
  EXPECT_TRUE(routing::lookup_provider_route(config, "d"));
  EXPECT_FALSE(routing::lookup_provider_route(config, "c"));
  EXPECT_FALSE(routing::lookup_provider_route(config, "zz"));
  EXPECT_FALSE(routing::lookup_provider_route(json::parse(R"({"providers": {"a": {"baseUrl": 1,
                                                              "defaultModel": "m"}}})"),
                                              "a"));
  EXPECT_FALSE(routing::lookup_provider_route(json::parse(R"({"providers": []})"), "a"));
}

// An empty optional means that there is no usable catalogue, an empty set that a valid one lists
// no models. Callers rely on the difference: catalog_covers_routes accepts an empty catalogue for
// disabled routes but refuses a missing one.
TEST(QuorixChecks, CatalogueSlugsTellNoCatalogueFromAnEmptyOne) {
  tvq::testing::Sandbox sandbox;
  const fs::path catalog = sandbox.root() / "quorix-catalog.json";
  struct Case {
    std::optional<std::string> text;
    std::optional<std::set<std::string>> slugs;
  };
  // A fault in the file's structure, such as "models" given twice or not being an array, makes the
  // whole catalogue unusable. A faulty entry inside the array is only skipped: the last case keeps
  // "r/a" and "r/b" out of six entries, with the repeated slug folded by the set.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {R"({"models": {}})", std::nullopt},
      {R"({"models": [], "models": []})", std::nullopt},
      {R"({"models": []})", std::set<std::string>{}},
      {R"({"models": [{"slug": "r/a"}, {"slug": 3}, "r/x", {"name": "n"}, {"slug": "r/b"}, {"slug": "r/a"}]})",
       std::set<std::string>{"r/a", "r/b"}},
  };
  for (const auto& c : cases) {
    // Removing a file that is not there is no error for fs::remove, so the first round needs no
    // special case.
    fs::remove(catalog);
    if (c.text) write_file(catalog, *c.text);
    EXPECT_EQ(routing::catalog_model_slugs(catalog), c.slugs) << c.text.value_or("(missing)");
  }
  fs::remove(catalog);
  fs::create_directories(catalog);
  EXPECT_EQ(routing::catalog_model_slugs(catalog), std::nullopt);
}

// Three things must hold together: config.toml contains the local address with /v1, it contains
// the catalogue's path, and the catalogue has at least one slug. Each false case takes away one of
// them or a whole file.
TEST(QuorixChecks, CodexUsesQuorixNeedsAddressPathAndSlugs) {
  tvq::testing::Sandbox sandbox;
  const auto paths = routing::quorix_paths();
  ASSERT_TRUE(paths);
  const std::string catalog_text = tvq::platform::path_to_utf8(paths->catalog);
  // The catalogue path comes from quorix_paths, so the text points at this sandbox's file; a fixed
  // path would not match.
  const std::string pointed = "model_provider = \"quorix\"\nmodel_catalog_json = \"" + catalog_text +
                              "\"\n[model_providers.quorix]\nbase_url = \"http://127.0.0.1:10100/v1\"\n";
  struct Case {
    std::string name;
    std::optional<std::string> config, catalog;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"all present", pointed, R"({"models":[{"slug":"r/m"}]})", true},
      {"no config.toml", std::nullopt, R"({"models":[{"slug":"r/m"}]})", false},
      {"catalogue path missing from config.toml", "base_url = \"http://127.0.0.1:10100/v1\"\n",
       R"({"models":[{"slug":"r/m"}]})", false},
      {"no /v1", "x = \"127.0.0.1:1\"\ny = \"" + catalog_text + "\"\n", R"({"models":[{"slug":"r/m"}]})", false},
      {"catalogue with no models", pointed, R"({"models":[]})", false},
      {"catalogue without slugs", pointed, R"({"models":[{"id":"m"}]})", false},
      {"no catalogue file", pointed, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Both files are removed in each round, since a file left from the case before could satisfy a
    // condition that this case leaves out.
    fs::remove(paths->codex_config);
    fs::remove(paths->catalog);
    if (c.config) write_file(paths->codex_config, *c.config);
    if (c.catalog) write_file(paths->catalog, *c.catalog);
    EXPECT_EQ(routing::codex_uses_quorix(*paths), c.expected) << c.name;
  }
}

// Each model of an enabled route needs the slug "id/model" in the catalogue. Disabled routes are
// not looked up, and slugs that belong to no given route do no harm.
TEST(QuorixChecks, CatalogueCoversOnlyEnabledRoutes) {
  tvq::testing::Sandbox sandbox;
  const fs::path catalog = sandbox.root() / "quorix-catalog.json";
  const std::vector<routing::RouteModels> routes = {
      {"r1", true, {"m1", "m2"}},
      {"r2", false, {"gone"}},
  };
  EXPECT_FALSE(routing::catalog_covers_routes(catalog, routes));  // no catalogue
  // Even with no routes to cover, a missing catalogue is a refusal; the same empty list passes
  // below once a catalogue exists.
  EXPECT_FALSE(routing::catalog_covers_routes(catalog, {}));
  write_file(catalog, R"({"models":[{"slug":"r1/m1"},{"slug":"r1/m2"},{"slug":"other/x"}]})");
  EXPECT_TRUE(routing::catalog_covers_routes(catalog, routes));
  EXPECT_TRUE(routing::catalog_covers_routes(catalog, {}));
  // Route r1 now lacks "r1/m2", and a partly covered route counts as not covered.
  write_file(catalog, R"({"models":[{"slug":"r1/m1"}]})");
  EXPECT_FALSE(routing::catalog_covers_routes(catalog, routes));
  write_file(catalog, R"({"models":[]})");
  // The single route is disabled, so its "r2/x" is not needed and the empty catalogue is enough.
  EXPECT_TRUE(routing::catalog_covers_routes(catalog, std::vector<routing::RouteModels>{{"r2", false, {"x"}}}));
}

// Two operations that each read the state, change their own key and save
// it: under the routing lock neither change is lost.
TEST(RoutingLock, KeepsBothOfTwoConcurrentChanges) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.manager_data() / "quorix" / "managed-state.json";
  constexpr int rounds = 40;
  // Both threads run this same function on one file but change different fields, so an overwritten
  // change shows up as a missing count in the other field.
  auto change = [&](bool port_side) {
    for (int i = 0; i < rounds; ++i) {
      // The lock has to be taken before the load and held past the save, as it is until the end of
      // the loop body. Locking the save alone would let both threads start from the same old
      // state.
      routing::RoutingLock lock;
      routing::RoutingLock again;  // re-entrant inside one operation
      auto state = routing::load_managed_state(path);
      if (port_side) {
        // Adding 1 promotes the 16-bit port to int, so the result is cast back.
        state.port = static_cast<std::uint16_t>(state.port + 1);
      } else {
        state.managed_provider_ids.push_back("r" + std::to_string(i));
      }
      // Giving up the processor between reading and saving makes a lost change likely if the lock
      // does not hold the other thread back.
      std::this_thread::yield();
      // A failed ASSERT returns from the lambda only, which ends this thread's rounds; the totals
      // below then fall short as well.
      ASSERT_TRUE(routing::save_managed_state(path, state));
    }
  };
  std::thread ports(change, true);
  std::thread routes(change, false);
  ports.join();
  routes.join();
  const auto state = routing::load_managed_state(path);
  // The port starts at 0 in the default state and gains 1 in each of the 40 rounds, so a single
  // lost change leaves 39 or less.
  EXPECT_EQ(state.port, rounds);
  EXPECT_EQ(state.managed_provider_ids.size(), static_cast<std::size_t>(rounds));
}

}  // namespace
