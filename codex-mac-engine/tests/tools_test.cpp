// The tool table, runs that pass their deadline, and a system without the
// macOS tools: each counts as its tool's failure, never as success.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/error.h"
#include "codex-mac-engine/src/sys.h"
#include "codex-mac-engine/src/team_id.h"
#include "codex-mac-engine/tests/mac_host_fixture.h"
#include "testing/log_capture.h"
#include "testing/process.h"

namespace {

namespace fs = std::filesystem;
namespace me = tvq::mac_engine;
using namespace std::chrono_literals;
using me::MacTool;
using me::test::MacHost;
using me::test::text_of;
using tvq::testing::make_mac_bundle;
using tvq::testing::MacSeal;

TEST(MacTools, DefaultTableHoldsTheSystemPathsAndOneDeadlineEach) {
  const auto tools = me::default_mac_tools();
  EXPECT_EQ(tools.applications_folder, "/Applications");
  const std::vector<std::pair<MacTool, std::string>> paths{
      {MacTool::PlistBuddy, "/usr/libexec/PlistBuddy"}, {MacTool::Lipo, "/usr/bin/lipo"},
      {MacTool::Pgrep, "/usr/bin/pgrep"},               {MacTool::Curl, "/usr/bin/curl"},
      {MacTool::Codesign, "/usr/bin/codesign"},         {MacTool::Spctl, "/usr/sbin/spctl"},
      {MacTool::Hdiutil, "/usr/bin/hdiutil"},           {MacTool::Ditto, "/usr/bin/ditto"},
  };
  for (const auto& [tool, path] : paths) EXPECT_EQ(tools[tool].path, fs::path(path)) << me::mac_tool_name(tool);
  // A set drops repeats, so the size check below fails if two tools share a name.
  std::set<std::string_view> names;
  for (const auto& row : me::mac_tool_defaults) {
    EXPECT_EQ(me::mac_tool_name(row.tool), row.name);
    EXPECT_EQ(tools[row.tool].deadline, row.deadline) << row.name;
    EXPECT_GT(row.deadline, 0s) << row.name;
    names.insert(row.name);
  }
  EXPECT_EQ(names.size(), me::mac_tool_count);
  // Quick queries get seconds, checks and images minutes, the bundle copy more.
  for (const auto tool : {MacTool::PlistBuddy, MacTool::Lipo, MacTool::Pgrep, MacTool::SwVers}) {
    EXPECT_LT(tools[tool].deadline, 1min) << me::mac_tool_name(tool);
  }
  for (const auto tool : {MacTool::Codesign, MacTool::Spctl, MacTool::Hdiutil}) {
    EXPECT_GE(tools[tool].deadline, 1min) << me::mac_tool_name(tool);
    EXPECT_LT(tools[tool].deadline, tools[MacTool::Ditto].deadline) << me::mac_tool_name(tool);
  }
  // curl ends itself after 60 s; its deadline lies beyond.
  EXPECT_GT(tools[MacTool::Curl].deadline, 60s);
}

TEST(MacTools, ExpiredRunIsTheToolsFailure) {
  MacHost host;
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Codex.app");
  tvq::testing::seal_mac_bundle(bundle, MacSeal{.team = std::string(me::CODEX_PUBLISHER_TEAM_ID)});
  // The scripted text would be a valid bundle identifier, so a result of "absent" shows that the
  // run was given up and its output not used. The sleep of 120 s is far beyond the 1 s deadline
  // set below.
  const nlohmann::json hang = {{"stdout", "com.openai.codex\n"}, {"sleep_ms", 120000}};
  struct Case {
    MacTool tool;
    // The functions return different types; turning each outcome into text lets one loop compare
    // them all.
    std::function<std::string(const me::MacTools&)> run;  // the outcome as text
    std::string expected;
  };
  // Serves both the codesign and the spctl case. The gate runs codesign first, so the spctl case
  // reaches its own tool only if codesign answers normally.
  const auto gate = [&](const me::MacTools& tools) {
    const auto result = me::codesign_gatekeeper_gate(tools, bundle);
    return result ? std::string("passed") : result.error().display();
  };
  const std::vector<Case> cases{
      {MacTool::PlistBuddy,
       [&](const me::MacTools& tools) {
         return me::plist_value(tools, text_of(bundle), "CFBundleIdentifier").value_or("absent");
       },
       "absent"},
      {MacTool::Pgrep,
       [&](const me::MacTools& tools) { return me::codex_running_from(tools, text_of(bundle)) ? "true" : "false"; },
       "false"},
      {MacTool::Curl,
       [&](const me::MacTools& tools) {
         const auto text = me::fetch_mac_text(tools, "https://127.0.0.1/feed", me::MacDownloadProxy::system());
         return text ? *text : text.error().display();
       },
       "io error: curl timed out after 1 s"},
      {MacTool::Codesign, gate, "io error: codesign timed out after 1 s"},
      {MacTool::Spctl, gate, "io error: spctl timed out after 1 s"},
  };
  for (const auto& c : cases) {
    const std::string name(me::mac_tool_name(c.tool));
    SCOPED_TRACE(name);
    host.script(c.tool, hang);
    // Only the tool of this case gets the short deadline; the others keep theirs, so a timeout can
    // come from no other tool.
    host.tools[c.tool].deadline = 1s;
    // A fresh capture for each case keeps the count below to this case's own messages.
    tvq::testing::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(host.tools), c.expected);
    // Half of the scripted sleep: a caller that waited for the child to finish would take 120 s
    // and fail, while a slow machine still has ample room beyond 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(log.count(name + " timed out after 1 s; its process tree was killed"), 1u)
        << testing::PrintToString(log.messages());
    // Undoes both changes before the next case: the table is rebuilt with its usual deadlines and
    // the hanging answer is deleted. Otherwise codesign would still hang in the spctl case, and
    // the gate would report codesign instead.
    host.tools = tvq::testing::stand_in_mac_tools(host.tools_folder, host.applications);
    fs::remove(host.tools_folder / (name + ".answer.json"));
  }
}

// The Part's "system without the macOS tools": every tool fails to start.
// On Windows the table's own paths are not absolute there, so the default
// table is that system too.
TEST(MacTools, SystemWithoutTheToolsAnswersAbsentFalseAndSpawnErrors) {
  MacHost host;
  host.sandbox.set_env("HOME", text_of(host.sandbox.home()));
  make_mac_bundle(host.applications / "Codex.app");
  // With a bundle in both folders, an empty candidate list below comes from the failing tools and
  // not from empty folders.
  make_mac_bundle(host.sandbox.home() / "Applications" / "Codex.app");
  const fs::path bundle = host.applications / "Codex.app";
  tvq::testing::seal_mac_bundle(bundle, MacSeal{.team = std::string(me::CODEX_PUBLISHER_TEAM_ID)});

  std::vector<std::pair<std::string, me::MacTools>> systems;
  me::MacTools missing = host.tools;
  // Only the folder changes. The file name stays, and since the folder is never created, no tool
  // can start.
  for (auto& entry : missing.entries) entry.path = host.sandbox.root() / "no-such-folder" / entry.path.filename();
  systems.emplace_back("tools in a missing folder", missing);
  me::MacTools defaults = me::default_mac_tools();
  if (!defaults[MacTool::Curl].path.is_absolute()) {
    // Keeps the search on the sandbox's bundles, so that only the tools differ from the first
    // system.
    defaults.applications_folder = host.tools.applications_folder;
    systems.emplace_back("the default table", defaults);
  }
  for (const auto& [name, tools] : systems) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(me::macos_codex_candidates(tools).empty());
    EXPECT_FALSE(me::prefer_canonical_codex_install(tools));
    EXPECT_FALSE(me::plist_value(tools, text_of(bundle), "CFBundleIdentifier"));
    EXPECT_FALSE(me::app_architecture(tools, text_of(bundle)));
    EXPECT_FALSE(me::codex_running_from(tools, text_of(bundle)));
    EXPECT_FALSE(me::translocated_instance_running(tools, text_of(bundle)));
    const auto text = me::fetch_mac_text(tools, "https://127.0.0.1/feed", me::MacDownloadProxy::system());
    // Ends the test if a value came back, since error() may only be read from a failed result.
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, me::MacEngineError::Kind::Io);
    EXPECT_TRUE(text.error().display().starts_with("io error: spawn curl: ")) << text.error().display();
    const auto gate = me::codesign_gatekeeper_gate(tools, bundle);
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error().kind, me::MacEngineError::Kind::Io);
    // The signed bundle gives the gate nothing else to object to, and codesign is the first tool
    // it needs, so the error names codesign and not spctl.
    EXPECT_TRUE(gate.error().display().starts_with("io error: spawn codesign: ")) << gate.error().display();
  }
  EXPECT_TRUE(host.called().empty());
}

TEST(MacTools, LaterToolThatCannotStartFailsTheGate) {
  MacHost host;
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Codex.app");
  tvq::testing::seal_mac_bundle(bundle, MacSeal{.team = std::string(me::CODEX_PUBLISHER_TEAM_ID)});
  host.tools[MacTool::Spctl].path = host.sandbox.root() / "missing" / "spctl";
  const auto gate = me::codesign_gatekeeper_gate(host.tools, bundle);
  ASSERT_FALSE(gate);
  EXPECT_TRUE(gate.error().display().starts_with("io error: spawn spctl: ")) << gate.error().display();
  // The three earlier steps ran in this order before spctl was tried. It is not in the list
  // because it never started, and the gate still fails although those steps were answered.
  EXPECT_EQ(host.called(), (std::vector<std::string>{"codesign", "PlistBuddy", "codesign"}));
}

TEST(MacTools, ToolRunErrorTextsNameTheTool) {
  const auto tools = me::default_mac_tools();
  using tvq::platform::ChildError;
  EXPECT_EQ(me::tool_run_error_text(tools, MacTool::Curl, ChildError::spawn("No such file or directory")),
            "spawn curl: No such file or directory");
  // The error carries only the kind of deadline, so the 600 s must come from codesign's entry in
  // the table.
  EXPECT_EQ(me::tool_run_error_text(tools, MacTool::Codesign, ChildError::deadline_passed(tvq::platform::DeadlineKind::Total)),
            "codesign timed out after 600 s");
  // Two prefixes meet here: the error's own text is "wait failed: broken", and the tool's name is
  // put before it.
  EXPECT_EQ(me::tool_run_error_text(tools, MacTool::Spctl, ChildError::wait("broken")),
            "wait for spctl: wait failed: broken");
}

// Each kind puts its own prefix before the detail, except the one for no usable items, which takes
// none. The "io error: " prefix is the one the tests above expect, as in "io error: " followed by
// "curl timed out after 1 s".
TEST(MacEngineErrors, DisplayTexts) {
  EXPECT_EQ(me::MacEngineError::appcast_parse("bad xml").display(), "failed to parse appcast: bad xml");
  EXPECT_EQ(me::MacEngineError::no_usable_items().display(), "appcast contained no usable items");
  EXPECT_EQ(me::MacEngineError::signature("x").display(), "signature verification error: x");
  EXPECT_EQ(me::MacEngineError::delta_apply("y").display(), "delta apply error: y");
  EXPECT_EQ(me::MacEngineError::io("z").display(), "io error: z");
}

}  // namespace
