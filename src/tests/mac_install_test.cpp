// Codex found, described and adopted on a simulated Mac: real bundle trees,
// the stand-in macOS tools and the real pgrep, through the commands as the
// front end calls them and through the detection they share.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-mac-engine/src/sys.h"
#include "src/app/macos/mac_install.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "src/tests/mac_command_world.h"
#include "testing/process.h"

namespace mac_install_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::eventually;
using tvq::test::MacCommandWorld;
using tvq::test::ok_value;
using tvq::testing::MacBundleSpec;

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

// A bundle description with the given build and defaults for the rest. The build is text so that a
// test can also give one that is not a whole number.
MacBundleSpec build(std::string version) {
  MacBundleSpec spec;
  spec.version = std::move(version);
  return spec;
}


// The process checks run Debian's pgrep, which the Windows build has not.
bool pgrep_here() { return fs::path("/usr/bin/pgrep").is_absolute() && fs::exists("/usr/bin/pgrep"); }

TEST(MacStatus, ARecordOfAnOlderBuildNoLongerMakesTheInstallManaged) {
  MacCommandWorld w;
  w.host.place_codex(w.host.applications() / "Codex.app", build("101"));
  // The path matches the bundle but the build does not: 100 recorded, 101 installed. A record
  // vouches for a bundle only when both agree.
  w.record(w.system_codex(), 100);

  const json status = ok_value(w.call("mac_status"));
  EXPECT_EQ(status["status"], "external");
  EXPECT_EQ(status["installed"]["path"], w.system_codex());
  EXPECT_EQ(status["installed"]["build"], 101);
  EXPECT_TRUE(status["ambiguousPaths"].is_null()) << status;

  const json adopted = ok_value(w.call("mac_adopt"));
  EXPECT_EQ(adopted["status"], "managed");
  EXPECT_EQ(adopted["installed"]["build"], 101);
  // Adopting replaces the outdated record of this path instead of adding a second one, hence one
  // record, now with build 101.
  ASSERT_EQ(w.records().size(), 1u);
  EXPECT_EQ(w.records()[0].path, w.system_codex());
  EXPECT_EQ(w.records()[0].build, 101u);
  EXPECT_EQ(w.records()[0].source, "adopted-external");
  // Adoption answers with the same object as a later status call, so the page can show it without
  // asking again.
  EXPECT_EQ(ok_value(w.call("mac_status")), adopted);
}

// Records are walked from the newest; one whose bundle changed its build or
// is gone is passed over, and only then do the standard places count.
TEST(MacDetection, TheNewestRecordWhoseBundleStillMatchesWins) {
  MacCommandWorld w;
  // These two lie outside the standard places, so only their records can lead to them. The third,
  // in the applications folder, has no record and must lose as long as one of them matches.
  const fs::path older = w.host.place_codex(w.host.root() / "Older" / "Codex.app", build("5"));
  const fs::path newer = w.host.place_codex(w.host.root() / "Newer" / "Codex.app", build("7"));
  w.host.place_codex(w.host.applications() / "Codex.app", build("9"));
  const auto& tools = w.world.manager.mac_tools;

  // The order of these calls decides which record is newest.
  w.record(text(older), 5);
  w.record(text(newer), 7);
  EXPECT_EQ(tvq::app::detect_macos_codex(tools)->path, text(newer));
  EXPECT_EQ(ok_value(w.call("mac_status"))["status"], "managed");

  // The newer bundle updated itself: the older record is next.
  w.host.place_codex(newer, build("8"));
  // The newer record still says 7 while its bundle is now build 8, so it is passed over but the
  // search goes on.
  EXPECT_EQ(tvq::app::detect_macos_codex(tools)->path, text(older));
  // With that one gone too, the standard places answer.
  fs::remove_all(older);
  EXPECT_EQ(tvq::app::detect_macos_codex(tools)->path, w.system_codex());
  const json status = ok_value(w.call("mac_status"));
  EXPECT_EQ(status["status"], "external");
  EXPECT_EQ(status["installed"]["build"], 9);
}

TEST(MacAdopt, TwoStandardInstallsMustBePickedByPath) {
  MacCommandWorld w;
  w.host.place_codex(w.host.applications() / "Codex.app", build("3"));
  w.host.place_codex(w.host.user_applications() / "Codex.app", build("4"));

  const json status = ok_value(w.call("mac_status"));
  EXPECT_EQ(status["status"], "external");
  // The system folder comes before the user's, and the refusal below names them in the same order.
  EXPECT_EQ(status["ambiguousPaths"], json({w.system_codex(), w.user_codex()}));

  // Without a path the command will not choose between two installs. It writes no record and
  // leaves the lock free, so the user can pick one straight away.
  EXPECT_EQ(w.call("mac_adopt").answer,
            err_record("internal_error", "检测到多个 Codex 安装（" + w.system_codex() + "、" + w.user_codex() +
                                             "）。请使用「选择已安装的 Codex」手动指定要管理的那一个"));
  EXPECT_FALSE(fs::exists(w.provenance_file()));
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());

  const json adopted = ok_value(w.call("mac_adopt_path", {{"path", w.user_codex()}}));
  EXPECT_EQ(adopted["status"], "managed");
  EXPECT_EQ(adopted["installed"]["path"], w.user_codex());
  EXPECT_EQ(adopted["installed"]["build"], 4);
  // The new record now singles out one bundle, so the other standard install no longer makes the
  // result ambiguous.
  EXPECT_TRUE(adopted["ambiguousPaths"].is_null());
  EXPECT_EQ(w.records().back().source, "adopted-external");
}

TEST(MacAdopt, NothingInstalledIsRefusedAndStatusSaysNone) {
  MacCommandWorld w;
  EXPECT_EQ(w.call("mac_adopt").answer, err_record("internal_error", "no Codex detected to adopt"));
  // Compared as raw text, which also pins the order of the fields and that absent values are sent
  // as null instead of being left out.
  EXPECT_EQ(w.call("mac_status").answer,
            tvq::test::ok(R"({"installed":null,"status":"none","running":false,"ambiguousPaths":null,"outcome":null})"));
  EXPECT_FALSE(fs::exists(w.provenance_file()));
}

TEST(MacAdoptPath, PickedBundlesAreCheckedInOrderAndRefusalsWriteNothing) {
  MacCommandWorld w;
  const fs::path root = w.host.root() / "Picked";
  tvq::testing::write_file(root / "plain.app", "not a bundle");
  MacBundleSpec classic;
  classic.identifier = "com.openai.chat";
  w.host.place_codex(root / "ChatGPT.app", classic);
  MacBundleSpec notes;
  notes.identifier = "com.example.notes";
  w.host.place_codex(root / "Notes.app", notes);
  MacBundleSpec anonymous;
  anonymous.identifier = std::nullopt;
  w.host.place_codex(root / "Anonymous.app", anonymous);
  // "1.2" is not a whole number, so this bundle passes the identifier check and fails only when
  // its build is read.
  w.host.place_codex(root / "Unnumbered.app", build("1.2"));
  // A complete Codex bundle whose name does not end in .app: it is refused for its name, whatever
  // it contains.
  w.host.place_codex(root / "Codex.app.d", {});
  fs::create_directories(w.host.applications());

  // The rows follow the checks from the outside in: the name, whether it is an existing folder,
  // the identifier, and last the version. ChatGPT Classic has a text of its own, since users can
  // mistake it for Codex.
  const struct {
    fs::path path;
    std::string refusal;
  } cases[] = {
      {w.host.applications(), "请选择 Codex 应用本体（.app），而不是它的上级文件夹"},
      {root / "Codex.app.d", "请选择 Codex 应用本体（.app），而不是它的上级文件夹"},
      {root / "plain.app", "所选位置必须是应用包（.app）"},
      {root / "Missing.app", "所选位置不存在，请选择已安装的 Codex 应用"},
      {root / "ChatGPT.app", "所选应用是 ChatGPT Classic（com.openai.chat），不是 Codex；本工具只管理 Codex"},
      {root / "Notes.app", "所选应用不是 Codex（CFBundleIdentifier 为 com.example.notes，期望 com.openai.codex）"},
      {root / "Anonymous.app", "无法读取所选应用的 CFBundleIdentifier，请选择已安装的 Codex 应用"},
      {root / "Unnumbered.app", "无法读取所选 Codex 应用的版本信息"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.path));
    EXPECT_EQ(w.call("mac_adopt_path", {{"path", text(c.path)}}).answer, err_record("internal_error", c.refusal));
  }
  // Checked once after all rows, so it holds for each refusal: none of them wrote a record or kept
  // the lock.
  EXPECT_FALSE(fs::exists(w.provenance_file()));
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());
}

TEST(MacDescribe, UnreadableFieldsFallBackAndTheTimeIsTheBundles) {
  MacCommandWorld w;
  MacBundleSpec bare;
  bare.short_version = std::nullopt;
  bare.architectures = std::nullopt;
  const fs::path bundle = w.host.place_codex(w.host.root() / "Bare" / "Codex.app", bare);
  const auto& tools = w.world.manager.mac_tools;
  // Turns Unix seconds into the file clock's time, whose epoch need not be 1970.
  const auto at = [](std::int64_t seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  };

  // The build is the caller's: 42 comes back although the bundle carries another. A missing short
  // version becomes empty text, and missing architectures are described as x86_64.
  const auto described = tvq::app::describe_macos_install(tools, text(bundle), 42);
  EXPECT_EQ(described.short_version, "");
  EXPECT_EQ(described.arch, "x86_64");
  EXPECT_TRUE(described.installed_at.has_value());

  MacBundleSpec universal;
  // A universal bundle is described as x86_64 too, although arm64 is listed first.
  universal.architectures = "arm64 x86_64";
  universal.short_version = "26.1.2";
  const fs::path both = w.host.place_codex(w.host.root() / "Both" / "Codex.app", universal);
  const auto full = tvq::app::describe_macos_install(tools, text(both), 7);
  EXPECT_EQ(full.short_version, "26.1.2");
  EXPECT_EQ(full.arch, "x86_64");
  EXPECT_TRUE(full.installed_at.has_value());

  EXPECT_EQ(tvq::app::describe_macos_install(tools, text(w.host.root() / "Gone.app"), 1).installed_at, std::nullopt);
  // Where the system lets a folder's time be set (Wine does not).
  std::error_code ec;
  fs::last_write_time(bundle, at(1'700'000'123), ec);
  // Where the time cannot be set, the exact comparison is skipped rather than failed.
  if (!ec) {
    EXPECT_EQ(tvq::app::describe_macos_install(tools, text(bundle), 42),
              (tvq::records::InstalledMacCodex{text(bundle), 42, "", "x86_64", 1'700'000'123u}));
  }
  // One day before 1970. The described time is an unsigned count of seconds, so an earlier date is
  // reported as none and not as a huge number.
  fs::last_write_time(bundle, at(-86'400), ec);
  // The time is read back because a file system may accept the call and still store another value.
  if (!ec && fs::last_write_time(bundle) < at(0)) {
    EXPECT_EQ(tvq::app::describe_macos_install(tools, text(bundle), 42).installed_at, std::nullopt);
  }
}

TEST(MacAdopt, WaitsForTheLockAndWritesNothingWhileBusy) {
  MacCommandWorld w;
  w.host.place_codex(w.host.applications() / "Codex.app");
  const auto& lock = w.world.manager.operation_lock;
  // Holds the lock as a running update would; its kind reappears as "update" in the refusal.
  const auto token = lock.begin(tvq::app::OperationKind::Update, true);
  ASSERT_TRUE(token.has_value());
  const auto busy = err_record("operation_busy", "已有操作正在进行（update），请等待完成后再试");
  EXPECT_EQ(w.call("mac_adopt").answer, busy);
  EXPECT_EQ(w.call("mac_adopt_path", {{"path", w.system_codex()}}).answer, busy);
  EXPECT_FALSE(fs::exists(w.provenance_file()));
  // The same call that was refused succeeds once the update has ended, so the lock alone was in
  // the way.
  ASSERT_TRUE(lock.end(*token).has_value());
  EXPECT_EQ(ok_value(w.call("mac_adopt_path", {{"path", w.system_codex()}}))["status"], "managed");
  EXPECT_FALSE(lock.snapshot().has_value());
}

TEST(MacAdopt, ACopyRunningFromAppTranslocationBlocksTheAdoption) {
  if (!pgrep_here()) GTEST_SKIP() << "the process checks need Debian's pgrep";
  MacCommandWorld w;
  // A name of this test's own: the check looks at every process by name.
  const std::string name = "Codex " + std::to_string(tvq::testing::process_id()) + " adopt.app";
  // The picked bundle and its copy share their name, which is what links a running copy under
  // AppTranslocation to the bundle the user picked.
  const fs::path picked = w.host.place_codex(w.host.root() / "Picked" / name);
  const fs::path copy = w.host.place_codex(w.host.root() / "AppTranslocation" / "9A3E" / "d" / name);
  {
    // The handle lives only in this block: the program runs through the refusal and is ended at
    // the closing brace.
    auto translocated = tvq::test::run_bundle_program(copy);
    // A started process may take a moment to show up in the process list, so the test waits for
    // it; adopting too early could succeed.
    ASSERT_TRUE(eventually([&] {
      return tvq::mac_engine::translocated_instance_running(w.world.manager.mac_tools, text(picked));
    }));
    EXPECT_EQ(w.call("mac_adopt_path", {{"path", text(picked)}}).answer,
              err_record("internal_error", std::string(tvq::app::mac_translocated_text)));
    EXPECT_FALSE(fs::exists(w.provenance_file()));
  }
  // Its end may take a moment to show as well. Without this wait the next adoption could still
  // meet the old copy and be refused.
  ASSERT_TRUE(eventually([&] {
    return !tvq::mac_engine::translocated_instance_running(w.world.manager.mac_tools, text(picked));
  }));
  const json adopted = ok_value(w.call("mac_adopt_path", {{"path", text(picked)}}));
  EXPECT_EQ(adopted["status"], "managed");
  EXPECT_EQ(adopted["running"], false);

  // The status tells whether Codex runs from the installed bundle itself.
  auto running = tvq::test::run_bundle_program(picked);
  // The program now runs from the picked bundle itself, which does not count as a translocated
  // copy but does make the status say it is running.
  EXPECT_TRUE(eventually([&] { return ok_value(w.call("mac_status"))["running"] == true; }));
}

}  // namespace mac_install_test
