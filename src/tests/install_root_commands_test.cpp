// Choosing the folder the portable Codex goes into, through the dispatcher
// on a simulated Windows host: real folders and settings.json, free disk
// space set by the test where it matters.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/host.h"
#include "src/commands/install_root_checks.h"
#include "platform/path_text.h"
#include "src/tests/windows_command_world.h"
#include "testing/log_capture.h"

namespace install_root_commands_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::platform::path_to_utf8;
using tvq::test::err_record;
using tvq::test::ok;
using tvq::test::ok_value;
using tvq::test::WindowsCommandWorld;

std::string text(const fs::path& path) { return path_to_utf8(path); }

// Only the entries of `folder` whose names start with the probe's prefix.
std::vector<std::string> probe_leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.starts_with(tvq::commands::install_probe_prefix)) names.push_back(name);
  }
  return names;
}

class InstallRootCommands : public ::testing::Test {
 protected:
  // Exists before each test, so a folder named below it but not created has Roots as its nearest
  // existing parent.
  InstallRootCommands() { fs::create_directories(roots); }

  // The checks see `free` bytes on every disk.
  void set_free_space(std::uint64_t free) {
    // Replaces the factory that builds the host. Only free_space is swapped, so the probes still
    // run on the real disk. The number is captured by value because the factory is called after
    // this method has returned.
    w.world().context.windows.install_root_host = [free] {
      auto host = tvq::commands::system_install_root_host(tvq::app::running_platform());
      host.fs.free_space = [free](const std::string&) { return free; };
      return host;
    };
  }

  json settings_now() { return ok_value(w.call("get_settings")); }

  WindowsCommandWorld w;
  // Built from w, so it has to be declared after it: members are initialised in the order of their
  // declaration.
  const fs::path roots = w.host.root() / "Roots";
};

TEST_F(InstallRootCommands, SetTrimsChecksSavesAndAnswersTheSettings) {
  tvq::testing::LogCapture log;
  const fs::path root = roots / "Codex Here";
  // The spaces in front and the tab behind are there to be trimmed; the saved root is the bare
  // path. The lock must be free again by the time the answer arrives.
  const auto set = w.call_watching_lock("win_set_install_root", {{"path", "  " + text(root) + "\t"}});
  EXPECT_FALSE(set.lock_taken_at_answer);
  const json saved = ok_value(set.answer);
  EXPECT_EQ(saved["installRoot"], text(root));
  EXPECT_EQ(saved.size(), 20u);
  // Asking again gives the same text, so the answer is the complete settings as saved and not just
  // the changed field.
  EXPECT_EQ(set.answer, ok(w.call("get_settings").answer->json));
  // Nothing of the check is left: the root is not created, the probes are gone.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(probe_leftovers(roots).empty());
  EXPECT_EQ(log.count("set Windows install root path=" + text(root)), 1u);
}

TEST_F(InstallRootCommands, RefusalsLeaveTheSettingsFileByteForByte) {
  // Saves a valid root first, so that there is a settings file whose bytes can be compared after
  // each refusal.
  ASSERT_TRUE(ok_value(w.call("win_set_install_root", {{"path", text(roots / "Kept")}})).is_object());
  const std::string before = tvq::testing::read_file(w.settings_file());

  const fs::path file = roots / "a-file";
  tvq::testing::write_file(file, "x");
  const fs::path foreign = roots / "Foreign";
  tvq::testing::write_file(foreign / "notes.txt", "mine");
  const fs::path windir = w.host.root() / "Windows";
  // Taken from the running machine's own path, which gives "/" on Linux and a drive root on
  // Windows.
  const std::string drive_root = text(w.host.root().root_path());
  const struct {
    std::string path;
    std::string refusal;
  } cases[] = {
      {"   ", "安装位置不能为空"},
      {"relative/Codex", "安装位置必须是绝对路径"},
      {text(file), "安装位置必须是文件夹"},
      {text(windir / "Codex"), "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
      {drive_root, "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
      {text(foreign), "安装位置必须是空文件夹，或已有的 Codex 免安装版目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(w.call("win_set_install_root", {{"path", c.path}}).answer, err_record("internal_error", c.refusal));
    EXPECT_EQ(tvq::testing::read_file(w.settings_file()), before);
  }

  // An update holds the lock: its text, and the file stays.
  const auto token = w.world().manager.operation_lock.begin(tvq::app::OperationKind::Update, true);
  // The refusal names the kind of operation that holds the lock, here update. Set and reset both
  // need the lock, and both must fail without touching the file.
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(w.call("win_set_install_root", {{"path", text(roots / "Other")}}).answer,
            err_record("operation_busy", "已有操作正在进行（update），请等待完成后再试"));
  EXPECT_EQ(w.call("win_reset_install_root").answer,
            err_record("operation_busy", "已有操作正在进行（update），请等待完成后再试"));
  EXPECT_EQ(tvq::testing::read_file(w.settings_file()), before);
}

TEST_F(InstallRootCommands, ResetNeedsAGibibyteFreeOnTheDefaultDisk) {
  tvq::testing::LogCapture log;
  ASSERT_TRUE(ok_value(w.call("win_set_install_root", {{"path", text(roots / "Mine")}})).is_object());
  const std::string before = tvq::testing::read_file(w.settings_file());

  // The default root goes through the space check as well. One byte too little keeps the earlier
  // root in the file; the exact limit below is enough.
  set_free_space(tvq::commands::install_root_min_free_bytes - 1);
  EXPECT_EQ(w.call("win_reset_install_root").answer, err_record("internal_error", "安装位置所在磁盘剩余空间不足"));
  EXPECT_EQ(tvq::testing::read_file(w.settings_file()), before);

  set_free_space(tvq::commands::install_root_min_free_bytes);
  const auto reset = w.call_watching_lock("win_reset_install_root");
  EXPECT_FALSE(reset.lock_taken_at_answer);
  const std::string default_root = text(w.host.default_install_root());
  EXPECT_EQ(ok_value(reset.answer)["installRoot"], default_root);
  // Read back through a separate command, so the default root is known to be stored and not merely
  // echoed in the answer.
  EXPECT_EQ(settings_now()["installRoot"], default_root);
  EXPECT_EQ(log.count("reset Windows install root path=" + default_root), 1u);
}

TEST_F(InstallRootCommands, PickProposesAFolderAndSavesNothing) {
  const fs::path empty = roots / "Empty";
  fs::create_directories(empty);
  const fs::path foreign = roots / "Games";
  tvq::testing::write_file(foreign / "save.dat", "x");
  const fs::path portable = w.host.place_portable_codex(roots / "Portable", "26.1.0.0");
  const fs::path missing = roots / "Later" / "Codex";
  // An unset pick is a dialog closed without a choice and answers null. Paths come back as JSON
  // strings, so dump() adds the quotes and escapes. Games holds a foreign file and gets Codex
  // appended, while Later\Codex is proposed although neither folder exists.
  const struct {
    tvq::platform::PickResult pick;
    tvq::commands::Answer answer;
  } cases[] = {
      {std::nullopt, ok("null")},
      {empty, ok(json(text(empty)).dump())},
      {foreign, ok(json(text(foreign / "Codex")).dump())},
      {portable, ok(json(text(portable)).dump())},
      {missing, ok(json(text(missing)).dump())},
      {w.host.root() / "Windows", err_record("internal_error", "安装位置不能放在系统目录、管理员目录或磁盘根目录")},
  };
  // An update runs meanwhile: picking takes no lock.
  ASSERT_TRUE(w.world().manager.operation_lock.begin(tvq::app::OperationKind::Update, true).has_value());
  for (const auto& c : cases) {
    // The answer is queued before the command opens its dialog, one for each call.
    w.world().pickers.queue_answer(c.pick);
    EXPECT_EQ(w.call("win_pick_install_dir").answer, c.answer);
  }
  for (const auto& request : w.world().pickers.requests()) {
    EXPECT_EQ(request.kind, tvq::platform::PickKind::Folder);
    EXPECT_EQ(request.title, "选择 Codex 安装位置");
    // No root has been saved, so every dialog starts at the default one.
    EXPECT_EQ(request.starting_folder, w.host.default_install_root());
  }
  // Neither a proposal nor a refusal writes settings, so the file has still not come into being.
  EXPECT_FALSE(fs::exists(w.settings_file()));
  EXPECT_FALSE(fs::exists(foreign / "Codex"));
  EXPECT_TRUE(probe_leftovers(roots).empty());
}

TEST_F(InstallRootCommands, ADialogThatFailsToAnswerIsAJoinError) {
  w.world().pickers.queue_failure("dialog torn down");
  EXPECT_EQ(w.call("win_pick_install_dir").answer, err_record("internal_error", "join: dialog torn down"));
  // Queued a second time because the other command opens a dialog of its own. Both report the
  // failure with the prefix "join: ".
  w.world().pickers.queue_failure("dialog torn down");
  EXPECT_EQ(w.call("win_pick_existing_install").answer, err_record("internal_error", "join: dialog torn down"));
}

TEST_F(InstallRootCommands, PickOpensAtTheNearestExistingFolderOfTheRoot) {
  ASSERT_TRUE(ok_value(w.call("win_set_install_root", {{"path", text(roots / "Absent")}})).is_object());
  // Saving the root did not create Absent, so this first dialog opens one level up, in Roots. Once
  // the folder exists, the second dialog opens in it.
  EXPECT_EQ(w.call("win_pick_install_dir").answer, ok("null"));
  fs::create_directories(roots / "Absent");
  EXPECT_EQ(w.call("win_pick_install_dir").answer, ok("null"));
  const auto requests = w.world().pickers.requests();
  // Stops the test if a request is missing, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].starting_folder, roots);
  EXPECT_EQ(requests[1].starting_folder, roots / "Absent");
}

}  // namespace

}  // namespace install_root_commands_test
