// The Windows status and adoption commands through the dispatcher: their
// gates, their lock, their answers and what they leave on disk, on a
// simulated Windows host (and, for the gate, on this one).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/app_version.h"
#include "src/app/core/json_store.h"
#include "src/app/core/provenance.h"
#include "platform/path_text.h"
#include "src/tests/windows_command_world.h"
#include "testing/child_process.h"

namespace win_status_commands_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::commands::Answer;
using tvq::platform::path_to_utf8;
using tvq::test::CommandWorld;
using tvq::test::err_record;
using tvq::test::err_text;
using tvq::test::ok;
using tvq::test::ok_value;
using tvq::test::WindowsCommandWorld;

// Expected by both the adopt-by-path and the pick tests. The answers are compared whole, so one
// changed character here or in the command fails them.
const std::string not_a_codex_folder =
    "未在所选位置识别到 Codex 安装：需要 ChatGPT.exe / Codex.exe 入口，且 AppxManifest.xml 声明的包身份必须是 "
    "OpenAI.Codex（其他产品如 ChatGPT Classic 不受本工具管理）";
// Expected when another process holds the lock file. A lock held inside this process gets a
// different text, one that names the running operation.
const std::string other_instance_text = "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试";

// Answers and stored records hold paths as strings, so expected paths go through the same UTF-8
// conversion before they are compared.
std::string text(const fs::path& path) { return path_to_utf8(path); }

// Every Windows command of the page, with arguments it accepts.
const std::vector<std::pair<std::string, json>> windows_commands = {
    {"win_status", json::object()},
    {"win_adopt", json::object()},
    {"win_adopt_path", {{"path", "/opt/codex/Codex"}}},
    {"win_pick_existing_install", json::object()},
    {"win_plan_update", json::object()},
    {"win_stage_update", json::object()},
    {"win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}},
    {"win_pick_install_dir", json::object()},
    {"win_set_install_root", {{"path", "/opt/codex/Codex"}}},
    {"win_reset_install_root", json::object()},
    {"win_launch_codex", json::object()},
    {"win_restart_codex", json::object()},
};

// One world serves the whole loop, so a side effect of any command in the table is still there for
// the checks after it. A new Windows command belongs in the table to be covered here.
TEST(WindowsCommandsOffWindows, AnswerUnsupportedAndTouchNothing) {
  tvq::testing::Sandbox sandbox;
  CommandWorld world;
  for (const auto& [name, args] : windows_commands) {
    SCOPED_TRACE(name);
    const auto outcome = world.call(name, args);
    // Separates a command the dispatcher knows and refuses from a name it does not handle at all.
    ASSERT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.answer, err_record("unsupported_platform", "the current platform is not supported yet"));
  }
  EXPECT_FALSE(fs::exists(sandbox.manager_data() / "settings.json"));
  EXPECT_FALSE(fs::exists(sandbox.manager_data() / "provenance.json"));
  EXPECT_TRUE(world.pickers.requests().empty());
  EXPECT_FALSE(world.manager.operation_lock.snapshot().has_value());
  // Goes further than the empty snapshot above: beginning an operation shows that the lock can
  // really be taken after all the refusals.
  EXPECT_TRUE(world.manager.operation_lock.begin(tvq::app::OperationKind::Install, false).has_value());
}

// The world is the same kind as in the test above, where accepted arguments got
// unsupported_platform. An "invalid args" answer here therefore shows that the arguments were
// parsed before the platform was looked at.
TEST(WindowsCommandsOffWindows, ArgumentsAreReadBeforeThePlatformGate) {
  CommandWorld world;
  const struct {
    std::string name;
    json args;
    // Only the start is compared. For a missing key the whole expected sentence is given; for a
    // wrong type, such as the number 3 as a path, the text after the colon is left open.
    std::string refusal_start;
  } cases[] = {
      {"win_auto_stage_update", {{"enabled", true}},
       "invalid args `allowMetered` for command `win_auto_stage_update`: command win_auto_stage_update missing "
       "required key allowMetered"},
      {"win_auto_stage_update", {{"enabled", "yes"}, {"allowMetered", true}},
       "invalid args `enabled` for command `win_auto_stage_update`: "},
      {"win_set_install_root", json::object(),
       "invalid args `path` for command `win_set_install_root`: command win_set_install_root missing required key "
       "path"},
      {"win_adopt_path", {{"path", 3}}, "invalid args `path` for command `win_adopt_path`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto outcome = world.call(c.name, c.args);
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_FALSE(outcome.answer->ok);
    const json refusal = json::parse(outcome.answer->json);
    // An argument refusal is a bare JSON string, not the record with code and message that the
    // commands' own failures use.
    ASSERT_TRUE(refusal.is_string()) << outcome.answer->json;
    EXPECT_TRUE(refusal.get<std::string>().starts_with(c.refusal_start)) << refusal;
  }
}

// Takes one host through none, external, managed and back to external, so each step depends on the
// state the previous one left.
TEST(WindowsStatusCommand, ReportsNoneExternalAndManaged) {
  WindowsCommandWorld w;
  // Compared as exact JSON text, so installed must be present as null rather than left out.
  EXPECT_EQ(w.call("win_status").answer, ok(R"({"installed":null,"status":"none","running":false})"));

  const fs::path root = w.host.place_portable_codex(w.host.default_install_root(), "26.1.0.0");
  json status = ok_value(w.call("win_status"));
  EXPECT_EQ(status["status"], "external");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["installed"]["path"], text(root));
  EXPECT_EQ(status["installed"]["version"], "26.1.0.0");
  EXPECT_EQ(status["installed"]["source"], "portable");

  // Adopting is what turns the same folder from external to managed; nothing in the folder is
  // changed between the two status calls.
  ASSERT_TRUE(ok_value(w.call("win_adopt")).is_object());
  status = ok_value(w.call("win_status"));
  EXPECT_EQ(status["status"], "managed");
  EXPECT_EQ(status["installed"]["path"], text(root));

  // Codex updated itself: the record's version key no longer matches.
  w.host.place_portable_codex(root, "26.2.0.0");
  EXPECT_EQ(ok_value(w.call("win_status"))["status"], "external");
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
}

// The watched call notes whether the lock was taken at the moment the answer arrived. If it still
// were, a page that reacts to the answer with its next command could be told that an operation is
// running.
TEST(WindowsAdoptCommand, AdoptsTheDetectedInstallAndLetsGoOfTheLockBeforeAnswering) {
  WindowsCommandWorld w;
  const fs::path root = w.host.place_portable_codex(w.host.default_install_root(), "26.1.0.0");
  const auto adopted = w.call_watching_lock("win_adopt");
  EXPECT_FALSE(adopted.lock_taken_at_answer);
  const json status = ok_value(adopted.answer);
  EXPECT_EQ(status["status"], "managed");
  EXPECT_EQ(status["installed"]["path"], text(root));
  // Loads the store afresh instead of trusting the answer, which shows that the adoption was
  // saved.
  const auto records = tvq::app::load_provenance().store.managed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, text(root));
  EXPECT_EQ(records[0].source, "adopted-external");
  // The record keeps the version key, not the version string, so the expected value is derived
  // with the same function.
  EXPECT_EQ(records[0].build, tvq::win_engine::version_key("26.1.0.0"));
}

// Covers a failure before anything is stored, with no install on the host, and one at the save
// itself, after the install has been found.
TEST(WindowsAdoptCommand, FailuresAnswerTheirTextAndLeaveTheStoreAsItWas) {
  WindowsCommandWorld w;
  const auto nothing = w.call_watching_lock("win_adopt");
  EXPECT_EQ(nothing.answer, err_record("internal_error", "no Windows Codex detected to adopt"));
  EXPECT_FALSE(nothing.lock_taken_at_answer);
  EXPECT_FALSE(fs::exists(w.provenance_file()));

  // A store with one record whose save fails.
  tvq::records::ProvenanceStore store;
  // The record is for an unrelated folder, so losing or rewriting it in the failed adoption would
  // show in the byte comparison at the end.
  tvq::app::record_provenance(store, "C:/Keep", tvq::win_engine::version_key("2.0"), "manager-installed-portable");
  ASSERT_TRUE(tvq::app::save_provenance(store).has_value());
  const std::string before = tvq::testing::read_file(w.provenance_file());
  w.host.place_portable_codex(w.host.default_install_root(), "26.1.0.0");
  // Starts from the real operations and replaces only the creation of new files, so the command
  // can still read the store and gets as far as saving. The setup save above has to come before
  // this.
  tvq::app::FileOps ops = tvq::app::system_file_ops();
  ops.write_new_file = [](const fs::path&, std::string_view, tvq::platform::FileAccess) {
    return std::make_error_code(std::errc::no_space_on_device);
  };
  tvq::test::WatchedAnswer failed;
  {
    // The failing operations apply only inside this block. The answer is declared outside it so
    // that it can be checked afterwards.
    tvq::app::ScopedFileOps failing(ops);
    failed = w.call_watching_lock("win_adopt");
  }
  EXPECT_FALSE(failed.lock_taken_at_answer);
  ASSERT_FALSE(failed.answer.ok);
  const json record = json::parse(failed.answer.json);
  EXPECT_EQ(record["code"], "internal_error");
  EXPECT_TRUE(record["message"].get<std::string>().starts_with("write provenance: ")) << record;
  // The old file must survive byte for byte: a failed save may neither truncate it nor leave the
  // new record in it.
  EXPECT_EQ(tvq::testing::read_file(w.provenance_file()), before);
}

// The lock is held in two ways, first by a token in this process and then by a child process on
// the same lock file, because each gives its own message.
TEST(WindowsAdoptCommands, AreRefusedWhileAnOperationHoldsTheLock) {
  WindowsCommandWorld w;
  const fs::path root = w.host.place_portable_codex(w.host.default_install_root(), "26.1.0.0");
  const json by_path = {{"path", text(root)}};
  {
    // The kind passed here is what the busy text shows in brackets: Update appears as "update".
    const auto token = w.world().manager.operation_lock.begin(tvq::app::OperationKind::Update, true);
    ASSERT_TRUE(token.has_value());
    const Answer busy = err_record("operation_busy", "已有操作正在进行（update），请等待完成后再试");
    EXPECT_EQ(w.call("win_adopt").answer, busy);
    EXPECT_EQ(w.call("win_adopt_path", by_path).answer, busy);
    // The token has to be given back before the next block, or the child process could not take
    // the lock.
    ASSERT_TRUE(w.world().manager.operation_lock.end(*token).has_value());
  }
  {
    tvq::testing::ChildProcess holder({TVQ_OPLOCK_HOLDER, text(w.data_dir() / "operation.lock")});
    // Waiting for the child's token line makes sure it holds the lock before the commands run;
    // without the wait they could get in first.
    ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
    const Answer busy = err_record("operation_busy", other_instance_text);
    EXPECT_EQ(w.call("win_adopt").answer, busy);
    EXPECT_EQ(w.call("win_adopt_path", by_path).answer, busy);
  }
  EXPECT_FALSE(fs::exists(w.provenance_file()));
  // The same arguments succeed once the holder is gone, so the refusals above came from the lock
  // and not from the folder.
  EXPECT_EQ(ok_value(w.call("win_adopt_path", by_path))["status"], "managed");
}

TEST(WindowsAdoptPathCommand, AdoptsACheckedFolderOrWritesNothing) {
  WindowsCommandWorld w;
  // Built by the same helper as a real install but with another package identity, so the refusal
  // rests on the identity.
  const fs::path classic =
      w.host.place_portable_codex(w.host.root() / "Classic", "1.2.0.0", "OpenAI.ChatGPT-Desktop");
  const auto refused = w.call_watching_lock("win_adopt_path", {{"path", text(classic)}});
  EXPECT_EQ(refused.answer, err_record("internal_error", not_a_codex_folder));
  EXPECT_FALSE(refused.lock_taken_at_answer);
  EXPECT_FALSE(fs::exists(w.provenance_file()));

  // Lies outside the default install root, so the adoption has to work from the path given.
  const fs::path picked = w.host.place_portable_codex(w.host.root() / "Picked" / "Codex", "26.3.0.0");
  const auto adopted = w.call_watching_lock("win_adopt_path", {{"path", text(picked)}});
  EXPECT_FALSE(adopted.lock_taken_at_answer);
  const json status = ok_value(adopted.answer);
  EXPECT_EQ(status["status"], "managed");
  EXPECT_EQ(status["installed"]["path"], text(picked));
  const auto records = tvq::app::load_provenance().store.managed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "adopted-external");
}

TEST(WindowsPickExistingInstallCommand, ChecksThePickedFolderAndWritesNothing) {
  WindowsCommandWorld w;
  // Carries the name of an entry program but is a plain file, which tells "not a folder" apart
  // from "does not exist".
  const fs::path file = w.host.root() / "Codex.exe";
  tvq::testing::write_file(file, "not a folder");
  const fs::path classic =
      w.host.place_portable_codex(w.host.root() / "Classic", "1.2.0.0", "OpenAI.ChatGPT-Desktop");
  const fs::path zero = w.host.place_portable_codex(w.host.root() / "Zero", "0.0.0.0");
  const fs::path good = w.host.place_portable_codex(w.host.root() / "Good", "26.1.0.0");
  const struct {
    // A pick is empty when the dialog gives no choice, a path, or a URL that has no local path.
    tvq::platform::PickResult pick;
    // Empty means the command succeeds with null: a dialog closed without a choice is not an
    // error.
    std::optional<std::string> refusal;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {w.host.root() / "missing", "所选位置不存在，请选择已安装的 Codex 文件夹"},
      {file, "所选位置必须是 Codex 安装文件夹"},
      {classic, not_a_codex_folder},
      {zero, "无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录"},
      {tvq::platform::PickedUrl{"sftp://host/Codex"},
       "读取选择的文件夹失败: URL is not a valid path"},
  };
  for (const auto& c : cases) {
    // Queued before the call, because the command takes its dialog answer from this queue.
    w.world().pickers.queue_answer(c.pick);
    const auto outcome = w.call("win_pick_existing_install");
    ASSERT_TRUE(outcome.answer.has_value());
    if (c.refusal) {
      EXPECT_EQ(outcome.answer, err_record("internal_error", *c.refusal));
    } else {
      EXPECT_EQ(outcome.answer, ok("null"));
    }
  }

  // Runs beside an operation: it takes no lock.
  ASSERT_TRUE(w.world().manager.operation_lock.begin(tvq::app::OperationKind::Update, true).has_value());
  w.world().pickers.queue_answer(good);
  const json picked = ok_value(w.call("win_pick_existing_install"));
  EXPECT_EQ(picked["path"], text(good));
  EXPECT_EQ(picked["version"], "26.1.0.0");
  EXPECT_EQ(picked["source"], "portable");

  // Every dialog had the title and opened at the install root's nearest
  // existing folder.
  const auto requests = w.world().pickers.requests();
  // Six table cases and the good pick make seven dialogs, so each call opened exactly one,
  // including those that were refused.
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  for (const auto& request : requests) {
    EXPECT_EQ(request.kind, tvq::platform::PickKind::Folder);
    EXPECT_EQ(request.title, "选择已安装的 Codex 位置");
    EXPECT_EQ(request.starting_folder, w.host.default_install_root());
  }
  // Even the accepted pick is only reported back; adopting it or changing the settings takes a
  // separate command.
  EXPECT_FALSE(fs::exists(w.settings_file()));
  EXPECT_FALSE(fs::exists(w.provenance_file()));
}

}  // namespace

}  // namespace win_status_commands_test
