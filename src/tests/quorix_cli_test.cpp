// The routing component's command line against the stand-in component
// (testing/programs/stand_in_quorix.cpp): where it is found, how a run
// fails, deadlines, the version probes, cmd.exe's quoting of batch shims
// and the candidate check of the component's configuration.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/program_runs.h"
#include "src/app/routing/quorix_checks.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_store.h"
#include "platform/path_text.h"
#include "src/tests/patient_routing.h"
#include "src/tests/quorix_component.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::app::Platform;
using tvq::errors::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The expected search order, the shim's file type and the refused arguments differ on Windows, so
// tests branch on this.
bool windows() { return tvq::app::running_platform() == Platform::Windows; }

// Normalised, so that paths built by the tests compare equal to the text that the search returns.
std::string utf8(const fs::path& path) { return tvq::platform::path_to_utf8(path.lexically_normal()); }

using Component = tvq::test::QuorixComponent;
using tvq::test::patient_probe;
using tvq::test::patient_run;

// The lookup and the run must agree: no command, no program, and an engine error that tells the
// user to install the component first.
TEST(QuorixSearch, FindsNothingWithoutAComponent) {
  Component component;
  routing::QuorixRunOptions options;
  EXPECT_EQ(routing::find_quorix_command(options), std::nullopt);
  EXPECT_EQ(routing::component_program(options), std::nullopt);
  EXPECT_EQ(routing::run_quorix_cli({"--version"}, patient_run),
            std::unexpected(ManagerError::engine("未检测到 Quorix；请先安装多模型组件")));
}

// Adds one installation after another, from the least preferred to the most, and asks after each
// step which one wins.
TEST(QuorixSearch, PrefersReadyMadeThenPrivatePrefixThenShim) {
  Component component;
  const fs::path shim = component.place_shim();
  EXPECT_EQ(routing::component_program(patient_run), utf8(shim));
  // Standard output comes back untrimmed, with its line end.
  EXPECT_EQ(routing::run_quorix_cli({"--version"}, patient_run), "quorix 2.22.0\n");

  // The private prefix behind a machine Node in PATH.
  const fs::path entry = component.place_private_entry();
  const fs::path machine_node = component.place_program(component.bin() / component.node_name());
  auto found = routing::find_quorix_command(patient_run);
  ASSERT_TRUE(found);
  // The command is Node as the program with the entry script as its first argument; the arguments
  // of a run come after it.
  EXPECT_EQ(*found, (routing::QuorixCommand{utf8(machine_node), {utf8(entry)}}));

  // A machine Node of major version 16 is passed over for the shim.
  component.script({{"node:--version", {{"stdout", "v16.20.2\n"}, {"exit", 0}}}});
  EXPECT_EQ(routing::component_program(patient_run), utf8(shim));
  component.script(json::object());

  if (windows()) {
    // The private runtime beats a machine Node; a ready-made component
    // beats everything.
    const fs::path private_node = component.place_program(*routing::node_runtime_dir() / "node.exe");
    EXPECT_EQ(routing::component_program(patient_run), utf8(private_node));
    // The ready-made component brings its own Node and entry script in one folder, so nothing from
    // the private prefix or PATH is needed.
    const fs::path ready = component.sandbox().manager_data() / "quorix" / "components" / "current" / "windows-x64";
    const fs::path ready_node = component.place_program(ready / "runtime" / "node.exe");
    write_file(ready / "quorix" / "node_modules" / "@pelmor08" / "quorix" / "bin" / "qxr.mjs", "// entry");
    EXPECT_EQ(routing::component_program(patient_run), utf8(ready_node));
  }

  // The subcommand follows the entry script.
  ASSERT_TRUE(routing::run_quorix_cli({"health", "--json"}, patient_run));
  // The last recorded call is the run itself, as version probes come before it. Its three
  // arguments are the entry script, "health" and "--json".
  const auto last = component.calls().back();
  ASSERT_EQ(last["args"].size(), 3u);
  EXPECT_TRUE(last["args"][0].get<std::string>().ends_with("qxr.mjs"));
  EXPECT_EQ(last["args"][1], "health");
  // The child is told the Codex home explicitly, here the one inside the sandbox.
  EXPECT_EQ(last["env"]["CODEX_HOME"], utf8(component.sandbox().codex_home()));
}

TEST(QuorixRun, ReportsEachWayASubcommandFails) {
  // One scripted answer of the component and the exact result that the run must turn it into.
  struct Case {
    std::string name;
    json answer;
    std::expected<std::string, ManagerError> expected;
  };
  // The text after the prefix is the trimmed standard error, or the exit code when nothing is left
  // after trimming. Trimming covers Unicode blanks such as U+3000, and bytes that are not UTF-8
  // become U+FFFD instead of spoiling the message.
  const auto failed = [](std::string text) { return std::unexpected(ManagerError::engine("Quorix 命令失败：" + text)); };
  const std::vector<Case> cases = {
      {"success keeps standard output only", {{"stdout", "out"}, {"stderr", "noise"}, {"exit", 0}}, "out"},
      {"exit 1 without a complaint", {{"exit", 1}}, failed("exit code: 1")},
      {"blank complaint", {{"stderr", " \n\t"}, {"exit", 7}}, failed("exit code: 7")},
      {"complaint trimmed", {{"stderr", "\u3000 config invalid: port \r\n"}, {"exit", 3}},
       failed("config invalid: port")},
      {"complaint not UTF-8", {{"stderr_hex", "62616420ff2062797465"}, {"exit", 2}}, failed("bad \uFFFD byte")},
      {"overrun", {{"delay_ms", 20000}, {"exit", 0}}, failed("timed out after 1.5 s")},
  };
  Component component;
  component.place_shim();
  for (const auto& c : cases) {
    component.script({{"health", c.answer}});
    const auto started = std::chrono::steady_clock::now();
    // Only the overrun gets a short deadline: a slow start under load must
    // not read as one, nor a slow version probe of the shim as no component.
    const bool overrun = c.answer.contains("delay_ms");
    // Copied for each case, so the short deadline of the overrun does not reach the others.
    routing::QuorixRunOptions options = patient_run;
    if (overrun) options.deadline = 1500ms;
    const auto run = routing::run_quorix_cli({"health", "--json"}, options);
    EXPECT_EQ(run, c.expected) << c.name << ": " << (run ? *run : run.error().text);
    if (overrun) {
      // The child would sleep for 20 s, so ending in under 15 s shows that the run did not wait
      // for it; the gap above 1.5 s allows for a loaded machine.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.name;
    }
  }
}

TEST(QuorixRun, ReadsLargeOutputOnBothStreams) {
  Component component;
  component.place_shim();
  // 3 << 20 is 3145728 bytes on each stream, far more than a pipe usually buffers. Reading one
  // stream to its end before the other would leave the child stuck on a full pipe and end in a
  // timeout.
  component.script({{"sync", {{"stdout_bytes", 3 << 20}, {"stderr_bytes", 3 << 20}, {"exit", 0}}}});
  const auto run = routing::run_quorix_cli({"sync"}, patient_run);
  ASSERT_TRUE(run) << run.error().text;
  // The size of one stream only: standard error is drained but not returned on success.
  EXPECT_EQ(run->size(), std::size_t{3} << 20);
}

TEST(QuorixRun, AProgramThatCannotStartIsNamed) {
  Component component;
  // Goes around the search by giving the command directly, since the search would not return a
  // program that does not exist.
  const auto run = routing::run_quorix_command({utf8(component.sandbox().root() / "gone" / "qxr"), {}}, {"sync"}, 5s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(run.error().text.starts_with("无法执行 Quorix：")) << run.error().text;
}

TEST(QuorixRun, AChildEndedByASignalSaysWhich) {
  if (windows()) GTEST_SKIP() << "POSIX signals";
  Component component;
  // A script that kills its own shell, so the child ends by signal 9 and has no exit code to
  // report.
  const fs::path killer = component.sandbox().root() / "killer";
  write_file(killer, "#!/bin/sh\nkill -9 $$\n");
  // The file needs the execute bit; without it the run would fail at the start instead of by the
  // signal.
  fs::permissions(killer, fs::perms::owner_all);
  EXPECT_EQ(routing::run_quorix_command({utf8(killer), {}}, {"sync"}, 10s),
            std::unexpected(ManagerError::engine("Quorix 命令失败：signal: 9")));
}

// Arguments reach the component exactly, also through a Windows batch
// shim, where cmd.exe would read "&", "|" and "^" as its own.
TEST(QuorixRun, ShimArgumentsArriveIntactAndStartNothingElse) {
  Component component;
  component.place_shim();
  component.script({{"access", {{"exit", 0}}}});
  // If cmd.exe took the & in "m&mkdir ..." as its own, this folder would appear.
  const fs::path injected = component.sandbox().root() / "injected";
  // Covers command separators, the escape character, a trailing backslash before a closing quote,
  // a space, redirection and delayed expansion.
  const std::vector<std::string> args = {"access",  "test", "m&mkdir " + utf8(injected), "a|b", "x^y",
                                         "C:\\dir\\", "two words", "<in>out", "!v!"};
  const auto run = routing::run_quorix_cli(args, patient_run);
  ASSERT_TRUE(run) << run.error().text;
  // Compares the whole list, so an argument that was split, joined or changed in any character
  // shows up.
  EXPECT_EQ(component.calls().back()["args"], json(args));
  EXPECT_FALSE(fs::exists(injected));

  // What a batch file cannot carry is refused before the component starts
  // (the search's own version probes still run it).
  const auto access_calls = [&] {
    std::size_t n = 0;
    for (const auto& call : component.calls()) n += call["args"][0] == "access" ? 1 : 0;
    return n;
  };
  const std::size_t before = access_calls();
  for (const std::string bad : {"50%", "%PATH%", "say \"hi\"", "two\nlines"}) {
    const auto refused = routing::run_quorix_cli({"access", "test", bad}, patient_run);
    // Elsewhere the arguments go to the program without a batch file in between, so the same texts
    // are accepted.
    if (!windows()) {
      EXPECT_TRUE(refused) << bad;
      continue;
    }
    EXPECT_EQ(refused, std::unexpected(ManagerError::engine(
                           "无法执行 Quorix：an argument of a batch file cannot hold a percent sign, a quote or a "
                           "line break")))
        << bad;
  }
  // The four texts add four calls where they are accepted. On Windows the count must not move,
  // which shows that the refusal came before the start.
  EXPECT_EQ(access_calls(), before + (windows() ? 0 : 4));
}

TEST(ProgramSearch, LooksOnlyInAbsolutePathFolders) {
  Component component;
  const fs::path here = component.sandbox().root() / "here";
  component.place_program(here / component.node_name());
  const fs::path before = fs::current_path();
  // The program now lies in the current folder, so a search that followed ".", an empty entry or a
  // relative one would find it.
  fs::current_path(here);
  component.sandbox().set_env("PATH", windows() ? ".;;here" : ".::here");
  EXPECT_EQ(routing::search_program_path(utf8(component.node_name())), std::nullopt);
  EXPECT_EQ(routing::find_node(utf8(component.node_name()), patient_probe), std::nullopt);
  // The relative entry ahead is skipped, not fatal: the search goes on to the absolute folder
  // behind it.
  component.sandbox().set_env("PATH", std::string(windows() ? ".;" : ".:") + utf8(here));
  EXPECT_EQ(routing::search_program_path(utf8(component.node_name())), here / component.node_name());
  // The current folder belongs to the whole process, so it is put back before the sandbox and
  // later tests are affected.
  fs::current_path(before);
}

// The extension is compared without regard to case, and it means nothing on other platforms, where
// npm.cmd would be an ordinary file.
TEST(ProgramSearch, BatchFilesAreKnownByExtensionOnWindowsOnly) {
  EXPECT_TRUE(routing::is_batch_file("C:/x/npm.cmd", Platform::Windows));
  EXPECT_TRUE(routing::is_batch_file("C:/x/QXR.BAT", Platform::Windows));
  EXPECT_FALSE(routing::is_batch_file("C:/x/qxr.exe", Platform::Windows));
  EXPECT_FALSE(routing::is_batch_file("/x/npm.cmd", Platform::Linux));
  // Whole seconds are written without a fraction and 500 ms as 0.5 s, the wording seen in the
  // errors of a timed-out run.
  EXPECT_EQ(routing::timed_out_text(60s), "timed out after 60 s");
  EXPECT_EQ(routing::timed_out_text(500ms), "timed out after 0.5 s");
}

// Places Node in one candidate folder at a time to show which one wins, then checks how a version
// answer is read.
TEST(NodeSearch, ProbesVersionsAndWalksTheCandidates) {
  Component component;
  const std::string node = utf8(component.node_name());
  EXPECT_EQ(routing::find_node(node, patient_probe), std::nullopt);

  // APPDATA\nodejs\<name> is a candidate (the sandbox sets APPDATA).
  const fs::path app_data = tvq::platform::path_from_utf8(*tvq::testing::process_env("APPDATA"));
  const fs::path under_app_data = component.place_program(app_data / "nodejs" / component.node_name());
  EXPECT_EQ(routing::find_node(node, patient_probe), (routing::FoundProgram{under_app_data, "22.19.0"}));
  // PATH comes first.
  const fs::path on_path = component.place_program(component.bin() / component.node_name());
  EXPECT_EQ(routing::find_node(node, patient_probe), (routing::FoundProgram{on_path, "22.19.0"}));
  // NVM_HOME is looked at when set, after APPDATA.
  fs::remove(on_path);
  fs::remove(under_app_data);
  const fs::path nvm = component.sandbox().root() / "nvm";
  component.sandbox().set_env("NVM_HOME", utf8(nvm));
  const fs::path under_nvm = component.place_program(nvm / component.node_name());
  EXPECT_EQ(routing::find_node(node, patient_probe), (routing::FoundProgram{under_nvm, "22.19.0"}));
  // A relative value would name the current folder: not a candidate.
  component.sandbox().set_env("NVM_HOME", "nvm");
  EXPECT_EQ(routing::find_node(node, patient_probe), std::nullopt);

  struct Case {
    json answer;
    std::optional<std::string> version;
  };
  // Blanks and then all leading "v" letters are stripped, so "  vv18.0.0  " gives 18.0.0, and
  // "22.1" passes without a "v". An answer that is empty after that, not UTF-8, given with a
  // failing exit code or too late counts as no version.
  const std::vector<Case> cases = {
      {{{"stdout", "v22.19.0\n"}, {"exit", 0}}, "22.19.0"},
      {{{"stdout", "  vv18.0.0  "}, {"exit", 0}}, "18.0.0"},
      {{{"stdout", "22.1"}, {"exit", 0}}, "22.1"},
      {{{"stdout", " v \n"}, {"exit", 0}}, std::nullopt},
      {{{"stdout", ""}, {"exit", 0}}, std::nullopt},
      {{{"stdout_hex", "763232ff"}, {"exit", 0}}, std::nullopt},
      {{{"stdout", "v22.19.0"}, {"exit", 1}}, std::nullopt},
      {{{"stdout", "v22.19.0"}, {"delay_ms", 20000}, {"exit", 0}}, std::nullopt},
  };
  const fs::path probed = component.place_program(component.bin() / component.node_name());
  for (const auto& c : cases) {
    component.script({{"node:--version", c.answer}});
    const bool overrun = c.answer.contains("delay_ms");
    // Only the late answer gets the short deadline: 1.5 s against a delay of 20 s. The others keep
    // the patient one, so a slow machine cannot turn them into failures.
    EXPECT_EQ(routing::probe_version(probed, {"--version"}, overrun ? std::chrono::nanoseconds(1500ms) : patient_probe),
              c.version)
        << c.answer.dump();
  }
  // A program that is not there gives no version, the same result as one that answers badly.
  EXPECT_EQ(routing::probe_version(component.sandbox().root() / "none", {"--version"}, patient_probe), std::nullopt);
}

TEST(NodeSearch, FindsThePackageManager) {
  Component component;
  EXPECT_EQ(routing::find_npm(patient_probe), std::nullopt);
  fs::path npm;
  if (windows()) {
    // On Windows npm is a batch file that passes its arguments on to a program. The folder name
    // holds a space, so the quotes in that file are needed.
    const fs::path program = component.place_program(component.sandbox().root() / "npm target" / "node.exe");
    npm = component.bin() / "npm.cmd";
    write_file(npm, "@\"" + utf8(program) + "\" %*\r\n");
  } else {
    npm = component.place_program(component.bin() / "npm");
  }
  EXPECT_EQ(routing::find_npm(patient_probe), npm);
}

// Reads the number before the first dot and accepts it from 18 up.
TEST(NodeVersion, AcceptsMajorVersionsAboveSeventeen) {
  struct Case {
    std::string version;
    bool supported;
  };
  // One leading plus is allowed, while a minus, a second plus, blanks and letters are not.
  // 4294967295 is the largest 32-bit value and passes; 4294967296 does not fit and is refused
  // instead of wrapping to 0. The "v" is refused too, as probe_version has already removed it.
  const std::vector<Case> cases = {
      {"18.0.0", true},        {"22.19.0", true},   {"+18.1", true},       {"18", true},
      {"16.20.2", false},      {"17.9.9", false},   {"", false},           {".18", false},
      {"-18.0", false},        {"++18", false},     {"x18.0", false},      {"18a.0", false},
      {"4294967295.0", true},  {"4294967296.0", false}, {" 18.0", false}, {"v18.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::node_version_supported(c.version), c.supported) << c.version;
}

// Sets up a live configuration, its backup and a saved managed state, so tests can show that
// checking a candidate leaves them alone.
class CandidateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    component_.place_shim();
    auto paths = routing::quorix_paths();
    ASSERT_TRUE(paths);
    paths_ = *paths;
    write_file(paths_.component_config, R"({"port": 10100, "providers": {}})");
    // Differs from the live file, so a check that refreshed the backup from it would be noticed.
    write_file(paths_.component_config.string() + ".bak", R"({"port": 1})");
    routing::ManagedState state;
    state.port = 10100;
    ASSERT_TRUE(routing::save_managed_state(paths_.managed_state, state));
  }

  // Raw bytes and not parsed JSON, so even a rewrite with the same meaning counts as a change.
  std::vector<std::string> snapshot() const {
    return {read_file(paths_.component_config), read_file(paths_.component_config.string() + ".bak"),
            read_file(paths_.managed_state), read_file(paths_.managed_state.string() + ".bak")};
  }

  Component component_;
  routing::QuorixPaths paths_;
};

TEST_F(CandidateCheck, TheComponentChecksTheExactBytesAndTheCandidateGoes) {
  const json value = {{"providers", {{"r1", {{"apiKey", "sk-1"}, {"baseUrl", "u"}, {"defaultModel", "m"}}}}},
                      {"port", 10100}};
  const auto before = snapshot();
  ASSERT_TRUE(routing::validate_candidate_config(paths_.component_config, value, patient_run));
  EXPECT_EQ(read_file(component_.state() / "candidate.json"), *routing::quorix_json_bytes(value));
  // The component is given the path of the candidate, not of the live configuration.
  const auto call = component_.calls().back()["args"];
  EXPECT_EQ(call, json({"config", "validate", utf8(routing::candidate_config_path(paths_.component_config))}));
  // The candidate holds the providers' keys, so it must be gone after a successful check too.
  EXPECT_FALSE(fs::exists(routing::candidate_config_path(paths_.component_config)));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CandidateCheck, ARejectedCandidateChangesNothingAndLeavesNothing) {
  const auto before = snapshot();
  // The component's own rule refuses a "providers" that is not an object.
  const auto refused =
      routing::validate_candidate_config(paths_.component_config, json{{"providers", json::array()}}, patient_run);
  EXPECT_EQ(refused, std::unexpected(ManagerError::engine("Quorix 命令失败：config invalid: providers")));
  EXPECT_FALSE(fs::exists(routing::candidate_config_path(paths_.component_config)));
  EXPECT_EQ(snapshot(), before);

  // A scripted refusal with another exit code: the component's own complaint reaches the caller,
  // and the clean-up does not depend on why it refused.
  component_.script({{"config", {{"stderr", "unknown adapter"}, {"exit", 4}}}});
  EXPECT_EQ(routing::validate_candidate_config(paths_.component_config, json::object(), patient_run),
            std::unexpected(ManagerError::engine("Quorix 命令失败：unknown adapter")));
  EXPECT_FALSE(fs::exists(routing::candidate_config_path(paths_.component_config)));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CandidateCheck, AnUnwritableCandidateRunsNothing) {
  // Taken before the attempts, so an unchanged count means that not even a version probe ran.
  const std::size_t calls = component_.calls().size();
  // An ordinary file where a folder is needed, so nothing can be written below it. This fails for
  // any user, unlike a test based on permissions.
  const fs::path blocked = component_.sandbox().root() / "file-not-folder";
  write_file(blocked, "x");
  const auto failed = routing::validate_candidate_config(blocked / "config.json", json::object(), patient_run);
  ASSERT_FALSE(failed);
  // Internal, not Engine: the component was never asked, so the failure is not reported as one of
  // its commands.
  EXPECT_EQ(failed.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(failed.error().text.starts_with("写入 Quorix 候选配置失败：")) << failed.error().text;
  EXPECT_EQ(component_.calls().size(), calls);

  // Here the path is writable but the byte ff is not valid UTF-8, so the value fails while being
  // turned into text, before there is anything to check.
  EXPECT_EQ(routing::validate_candidate_config(paths_.component_config, json{{"k", std::string("\xff")}}, patient_run),
            std::unexpected(ManagerError::internal("生成 Quorix 候选配置失败：text is not valid UTF-8")));
  EXPECT_EQ(component_.calls().size(), calls);
}

// The service scope ends with the program it started: a descendant that
// keeps its output open neither holds the run up nor is killed.
TEST(ServiceRunScope, EndsWithTheDirectChildAndLeavesItsDescendantsRunning) {
  const auto begun = std::chrono::steady_clock::now();
  // The child writes "started", leaves a descendant holding the output for 40000 ms and exits with
  // 3.
  auto output = routing::run_program(tvq::testing::test_child_program(),
                                     {"echo", "started", "hold-output", "40000", "exit", "3"}, 120s,
                                     routing::RunScope::direct_child);
  ASSERT_TRUE(output);
  // Below the 40 s for which the pipe stays open, so the run cannot have waited for it to close.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
  EXPECT_EQ(output->exit_code, 3);
  // Only the first seven bytes are compared, which leaves open what follows the word.
  EXPECT_EQ(output->stdout_bytes.substr(0, 7), "started");

  // The whole-tree scope waits for the pipe, so its deadline ends the tree.
  auto whole = routing::run_program(tvq::testing::test_child_program(), {"hold-output", "40000"}, 3s);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, routing::ProgramRunFailure::Kind::TimedOut);
}

// The stand-in's own behaviour that later routing work relies on: its sync
// writes the catalogue the checks read, its service answers health.
TEST(StandInComponent, SyncWritesTheCatalogueAndTheServiceAnswersHealth) {
  Component component;
  component.place_shim();
  auto paths = routing::quorix_paths();
  ASSERT_TRUE(paths);
  // A free port: bound and released by the stand-in's own first service.
  const int port = 20000 + static_cast<int>(tvq::testing::process_id() % 20000);
  // One provider in use with a custom model, and one that is disabled, so the catalogue has
  // something to leave out.
  write_file(paths->component_config, json{{"port", port},
                                           {"providers", {{"r1", {{"baseUrl", "u"}, {"defaultModel", "m1"}}},
                                                          {"off", {{"baseUrl", "u"}, {"defaultModel", "x"},
                                                                   {"disabled", true}}}}},
                                           {"customModels", {{{"provider", "r1"}, {"modelId", "m2"}}}}}
                                          .dump());
  ASSERT_TRUE(routing::run_quorix_cli({"sync"}, patient_run));
  // The disabled route counts as covered although its model is not in the catalogue; the set of
  // slugs below holds r1/m2 alone.
  const std::vector<routing::RouteModels> routes = {{"r1", true, {"m2"}}, {"off", false, {"x"}}};
  EXPECT_TRUE(routing::catalog_covers_routes(paths->catalog, routes));
  EXPECT_EQ(routing::catalog_model_slugs(paths->catalog), (std::set<std::string>{"r1/m2"}));

  // A service that is down is an answer, not a failure: the command succeeds and says ok false, so
  // its output can be parsed.
  EXPECT_EQ(json::parse(*routing::run_quorix_cli({"health", "--json"}, patient_run)),
            json({{"ok", false}, {"port", port}}));
  // The service outlives the run that started it.
  const auto started = routing::run_quorix_service(patient_run);
  if (!started && started.error().text.find("unavailable") != std::string::npos) GTEST_SKIP() << started.error().text;
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_TRUE(fs::exists(component.state() / "service.pid"));
  // Asked by a separate run after the starting one has returned, so the answer has to come from a
  // service that kept running.
  EXPECT_EQ(json::parse(*routing::run_quorix_cli({"health", "--json"}, patient_run)),
            json({{"ok", true}, {"port", port}}));
  EXPECT_TRUE(routing::run_quorix_cli({"access", "test", "r1/m2", "--protocol", "responses", "--json"}, patient_run));
  // The disabled route is refused even while the service is up, and the component's complaint is
  // passed on.
  EXPECT_EQ(routing::run_quorix_cli({"access", "test", "off/x", "--protocol", "responses", "--json"}, patient_run),
            std::unexpected(ManagerError::engine("Quorix 命令失败：route off does not answer")));
  // The service does not end with the run that started it, so the test stops it by its port; the
  // last health answer confirms that it is gone.
  EXPECT_TRUE(routing::run_quorix_cli({"__stop", std::to_string(port)}, patient_run));
  EXPECT_EQ(json::parse(*routing::run_quorix_cli({"health", "--json"}, patient_run)),
            json({{"ok", false}, {"port", port}}));
}

}  // namespace
