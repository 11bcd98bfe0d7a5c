// The install journal on disk: its exact form, its failures, the finishing
// steps and what it keeps from the staging cleanup.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/json_writer.h"
#include "src/app/windows/install_tx.h"
#include "src/app/core/json_store.h"
#include "platform/path_text.h"
#include "src/tests/journal_fixture.h"
#include "src/tests/log_capture.h"
#include "testing/file_system.h"

namespace {

namespace fs = std::filesystem;
namespace app = tvq::app;
namespace errors = tvq::errors;
namespace platform = tvq::platform;
namespace records = tvq::records;
namespace test = tvq::test;
using app::InstallTransactionGuard;
using records::InstallTransactionKind;
using records::InstallTransactionStep;
using records::UncheckedName;
using records::UncheckedPath;

// Returns the text as a JSON string with its quotes and escapes. The expected journal needs this
// for paths, since a Windows path contains backslashes that appear doubled in the file.
std::string json_text(std::string_view text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

// Checks the file byte for byte, then reads it back and advances its step, so the writer, the
// reader and the step update are shown to agree on one form.
TEST(InstallJournal, BeginWritesTheWholeRecordBeforeAnythingMoves) {
  test::JournalFixture f;
  tvq::testing::LogCapture logs;
  const auto at = f.layout("a");
  auto tx = app::begin_install_transaction(f.context(), InstallTransactionKind::WindowsPortable, at.install,
                                           at.new_copy, at.backup, true);
  ASSERT_TRUE(tx) << tx.error().display();
  EXPECT_EQ(tx->started_unix, tx->updated_unix);
  // Five seconds of slack cover the time between the journal's clock reading and this one; the
  // exact value is then taken from the record itself.
  EXPECT_NEAR(static_cast<double>(tx->started_unix), static_cast<double>(app::unix_now()), 5.0);
  // Fixes the key order, the two-space indent, null for unset optional values and the absence of a
  // final newline. The path fields have no quotes in the pattern because json_text supplies them,
  // and the start time fills both time fields because they were just found equal.
  const std::string expected = fmt::format(
      "{{\n"
      "  \"schemaVersion\": 1,\n"
      "  \"id\": \"{}\",\n"
      "  \"kind\": \"windows-portable\",\n"
      "  \"step\": \"prepared\",\n"
      "  \"installPath\": {},\n"
      "  \"newPath\": {},\n"
      "  \"backupPath\": {},\n"
      "  \"hadPrevious\": true,\n"
      "  \"wasRunning\": null,\n"
      "  \"selfUpdatePolicy\": null,\n"
      "  \"startedUnix\": {},\n"
      "  \"updatedUnix\": {},\n"
      "  \"notes\": []\n"
      "}}",
      tx->id.unchecked(), json_text(platform::path_to_utf8(at.install)), json_text(platform::path_to_utf8(at.new_copy)),
      json_text(platform::path_to_utf8(at.backup)), tx->started_unix, tx->started_unix);
  EXPECT_EQ(tvq::testing::read_file(f.journal(*tx)), expected);
  EXPECT_EQ(app::read_install_transaction(f.journal(*tx)).value(), *tx);
  EXPECT_TRUE(logs.has(tvq::log::Level::Info, fmt::format("install transaction prepared id={} kind=windows-portable install={}",
                                                    tx->id.unchecked(), platform::path_to_utf8(at.install))));

  ASSERT_TRUE(app::set_install_transaction_step(f.context(), *tx, InstallTransactionStep::OldMoved));
  // Reads the file and not the record in memory, because a start after a crash has only the file
  // to go by.
  EXPECT_EQ(app::read_install_transaction(f.journal(*tx))->step, InstallTransactionStep::OldMoved);
  EXPECT_TRUE(logs.has(tvq::log::Level::Info, fmt::format("install transaction step id={} step=old-moved", tx->id.unchecked())));
}

TEST(InstallJournal, ReadingFillsTheOptionalKeysAndRefusesMissingRequiredOnes) {
  test::JournalFixture f;
  // The file is named after this id, as the reader refuses a journal whose id and file name differ
  // and the missing-key errors would then never be reached.
  const std::string id = "0f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d";
  const fs::path file = f.journals() / (id + ".json");
  // The values are raw JSON, so strings bring their own quotes. The schema version, the running
  // flag, the policy and the notes are left out on purpose: they are the keys that may be absent.
  const std::vector<std::pair<std::string, std::string>> required = {
      {"id", fmt::format("\"{}\"", id)}, {"kind", "\"windows-portable\""}, {"step", "\"old-moved\""},
      {"installPath", "\"/p/Codex\""},    {"newPath", "\"/p/n\""},          {"backupPath", "\"/p/b\""},
      {"hadPrevious", "true"},           {"startedUnix", "7"},            {"updatedUnix", "8"},
  };
  // Builds the object without one key. No key is empty, so passing "" leaves nothing out and gives
  // the complete text.
  auto text_without = [&](std::string_view left_out) {
    std::string text = "{";
    for (const auto& [key, value] : required) {
      if (key == left_out) continue;
      // A size above 1 means that something already follows the opening brace. Testing the text
      // and not the position keeps the JSON valid when the first key is the one left out.
      if (text.size() > 1) text += ",";
      text += fmt::format("\"{}\":{}", key, value);
    }
    return text + "}";
  };
  tvq::testing::write_file(file, text_without(""));
  auto tx = app::read_install_transaction(file);
  ASSERT_TRUE(tx) << tx.error().display();
  EXPECT_EQ(tx->schema_version, 1u);
  EXPECT_EQ(tx->was_running, std::nullopt);
  EXPECT_EQ(tx->self_update_policy, std::nullopt);
  EXPECT_TRUE(tx->notes.empty());
  for (const auto& [key, value] : required) {
    tvq::testing::write_file(file, text_without(key));
    const auto refused = app::read_install_transaction(file);
    ASSERT_FALSE(refused) << key;
    // Only the start is compared, up to the name of the missing key, so the parser may add more
    // detail after it.
    EXPECT_TRUE(refused.error().display().starts_with(fmt::format("解析事务日志失败: missing field `{}`", key)))
        << refused.error().display();
  }
}

// The id decides which file a settled journal deletes.
TEST(InstallJournal, AnIdThatIsNoLowerCaseUuidOrNotTheFilesNameMakesTheJournalUnreadable) {
  test::JournalFixture f;
  const auto at = f.layout("a");
  // A lower-case version 4 UUID: its third group starts with 4 and its fourth with 8, 9, a or b.
  // The refused ids differ from it in case, version, variant or form.
  const std::string good = "0f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d";
  // Id and file name are separate so that one case can pair a valid id with a file of another
  // name, which has to be refused too.
  struct Case {
    std::string id;
    std::string file_name;
    bool readable;
  };
  for (const Case& c : std::vector<Case>{
           {good, good, true},
           {"0F8C3A52-6D1E-4B7A-9C2D-3E4F5A6B7C8D", "0F8C3A52-6D1E-4B7A-9C2D-3E4F5A6B7C8D", false},
           {"0f8c3a52-6d1e-1b7a-9c2d-3e4f5a6b7c8d", "0f8c3a52-6d1e-1b7a-9c2d-3e4f5a6b7c8d", false},  // version 1
           {"0f8c3a52-6d1e-4b7a-7c2d-3e4f5a6b7c8d", "0f8c3a52-6d1e-4b7a-7c2d-3e4f5a6b7c8d", false},  // variant
           {"settings", "settings", false},
           {good, "1f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d", false},
       }) {
    auto tx = f.transaction(InstallTransactionStep::OldMoved, true, at);
    tx.id = UncheckedName(c.id);
    const fs::path file = f.journals() / (c.file_name + ".json");
    // Written straight to the chosen file. Going through the journal's own write would derive the
    // name from the id and make the mismatch impossible to set up.
    tvq::testing::write_file(file, records::write_install_transaction(tx).value());
    const auto read = app::read_install_transaction(file);
    EXPECT_EQ(read.has_value(), c.readable) << c.id << " in " << c.file_name;
    if (!read) {
      // The id is checked as part of parsing, so a bad one is reported with the parse prefix even
      // though the JSON itself is well formed.
      EXPECT_TRUE(read.error().display().starts_with("解析事务日志失败: journal id ")) << read.error().display();
    }
    fs::remove(file);
  }
}

TEST(InstallJournal, EveryFailureHasItsText) {
  test::JournalFixture f;
  const auto at = f.layout("a");
  const auto tx = f.transaction(InstallTransactionStep::Prepared, false, at);
  auto no_data = f.context();
  // Without a data directory there is nowhere to keep journals. Writing, deleting and beginning
  // then fail, while the two path queries just return nothing.
  no_data.data_dir.reset();
  EXPECT_EQ(app::write_install_transaction(no_data, tx).error().display(), "无法定位 install-transactions 数据目录");
  EXPECT_EQ(app::delete_install_transaction(no_data, tx.id).error().display(), "无法定位 install-transactions 数据目录");
  EXPECT_FALSE(app::begin_install_transaction(no_data, InstallTransactionKind::WindowsPortable, at.install, at.new_copy,
                                              at.backup, false));
  EXPECT_EQ(app::install_transaction_path(no_data, tx.id), std::nullopt);
  EXPECT_TRUE(app::pending_transaction_paths(no_data).empty());

  {  // the folder's name is taken by a file
    tvq::testing::write_file(f.journals(), "not a folder");
    const auto failed = app::write_install_transaction(f.context(), tx);
    EXPECT_TRUE(failed.error().display().starts_with("创建事务日志目录失败: ")) << failed.error().display();
    // Clears the name again, since the steps further down need a real journal folder in this
    // place.
    fs::remove(f.journals());
  }
  {
    auto unwritable = tx;
    // The byte 0xff cannot occur in valid UTF-8, so the record fails while it is turned into text,
    // before any file is written.
    unwritable.new_path = UncheckedPath(std::string("/p/\xff"));
    EXPECT_EQ(app::write_install_transaction(f.context(), unwritable).error().display(),
              "序列化事务日志失败: path contains invalid UTF-8 characters");
  }
  {
    auto ops = app::system_file_ops();
    // Replaces only the call that writes a new file, so the folder step before it still succeeds
    // and the error comes from the write itself. The replacement lives in this block and must not
    // reach the steps below.
    ops.write_new_file = [](const fs::path&, std::string_view, platform::FileAccess) {
      return std::make_error_code(std::errc::no_space_on_device);
    };
    const app::ScopedFileOps failing(ops);
    EXPECT_EQ(app::write_install_transaction(f.context(), tx).error().display(),
              "写入事务日志失败: " + std::make_error_code(std::errc::no_space_on_device).message());
  }
  {  // a folder where the file should be: unreadable and not removable
    // The folder inside matters: an empty folder could be deleted by an ordinary remove, whereas
    // one with content makes the delete fail as the step needs.
    fs::create_directories(f.journal(tx) / "inside");
    EXPECT_TRUE(app::read_install_transaction(f.journal(tx)).error().display().starts_with("读取事务日志失败: "));
    const auto removed = app::delete_install_transaction(f.context(), tx.id);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().display().starts_with(
        fmt::format("删除事务日志失败（{}）: ", platform::path_to_utf8(f.journal(tx)))))
        << removed.error().display();
    fs::remove_all(f.journal(tx));
  }
  // Truncated JSON can be read but not parsed, so it gives the parse text, unlike the folder
  // above, which gives the read text.
  tvq::testing::write_file(f.journal(tx), "{\"id\":");
  EXPECT_TRUE(app::read_install_transaction(f.journal(tx)).error().display().starts_with("解析事务日志失败: "));
}

TEST(InstallJournal, DeletingTakesTheBackupCopyAlongAndAGoneJournalCountsAsDeleted) {
  test::JournalFixture f;
  auto tx = f.transaction(InstallTransactionStep::Prepared, true, f.layout("a"));
  ASSERT_TRUE(app::write_install_transaction(f.context(), tx));
  // The second write is what leaves a backup copy of the journal beside it, and the next line
  // makes sure that copy exists before its deletion is tested.
  ASSERT_TRUE(app::set_install_transaction_step(f.context(), tx, InstallTransactionStep::OldMoved));
  ASSERT_TRUE(fs::exists(app::sibling_path(f.journal(tx), "bak")));
  ASSERT_TRUE(app::delete_install_transaction(f.context(), tx.id));
  EXPECT_FALSE(fs::exists(f.journal(tx)));
  EXPECT_FALSE(fs::exists(app::sibling_path(f.journal(tx), "bak")));
  // The journal is already gone here. Counting that as success lets a cleanup be repeated without
  // first checking whether an earlier one got through.
  EXPECT_TRUE(app::delete_install_transaction(f.context(), tx.id));
}

// The flags pick which of the three completion stages fails: writing the completed step, applying
// the policy, or deleting the journal.
struct LiveCase {
  const char* name;
  bool fail_write;
  bool fail_policy;
  bool fail_delete;
  std::vector<std::string> warnings;  // prefixes, in order
  std::optional<std::string> left_at;  // the journal's step afterwards; none when deleted
};

// Every way the completion after a successful install can go wrong turns
// into a warning, and the journal stays whenever the next start has work.
TEST(InstallJournal, TheLiveCompletionWarnsInOrderAndKeepsWhatTheNextStartNeeds) {
  const std::string write_warning = "应用已安装，但安装事务的完成状态暂未写入（写入事务日志失败: ";
  const std::string policy_warning = "应用已安装，但所选自动更新策略暂未完成（update engine error: switch broke）";
  const std::string delete_warning = "应用已安装，但安装事务日志暂未清理（删除事务日志失败（";
  // Completion writes the step, applies the policy, then deletes, and it deletes only when both
  // earlier stages worked. A failed write leaves new-installed on disk; a failed policy leaves
  // completed, from which the next start applies the setting and clears the journal. For the
  // failed delete no step is given, because a folder then stands in the journal's place.
  for (const LiveCase& c : std::vector<LiveCase>{
           {"clean", false, false, false, {}, std::nullopt},
           {"write fails", true, false, false, {write_warning}, "new-installed"},
           {"policy fails", false, true, false, {policy_warning}, "completed"},
           {"write and policy fail", true, true, false, {write_warning, policy_warning}, "new-installed"},
           {"delete fails", false, false, true, {delete_warning}, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    test::JournalFixture f;
    tvq::testing::LogCapture logs;
    auto tx = f.transaction(InstallTransactionStep::NewInstalled, true, f.layout("a"));
    tx.self_update_policy = records::SelfUpdatePolicyTransition{.previous_disabled = false, .requested_disabled = true};
    ASSERT_TRUE(app::write_install_transaction(f.context(), tx));
    const fs::path file = f.journal(tx);
    auto context = f.context();
    if (c.fail_policy) f.policy->fail_with = "switch broke";
    if (c.fail_delete) {
      // The policy step runs between the write and the delete: it leaves a
      // folder in the journal's place, which no removal of a file takes.
      context.apply_self_update = [file](bool) -> std::expected<void, errors::ManagerError> {
        // The file has to go first, because a folder cannot be created under a name that a file
        // still holds.
        fs::remove(file);
        fs::create_directories(file / "held");
        return {};
      };
    }
    // Optional so that the failing writes start only after the journal has been set up and can be
    // ended before the results are read.
    std::optional<app::ScopedFileOps> failing;
    if (c.fail_write) {
      auto ops = app::system_file_ops();
      ops.write_new_file = [](const fs::path&, std::string_view, platform::FileAccess) {
        return std::make_error_code(std::errc::io_error);
      };
      failing.emplace(ops);
    }
    InstallTransactionGuard guard(context);
    guard.hold(tx);
    const auto warnings = app::finalize_live_install_transaction(guard);
    failing.reset();
    // Has to stop the case on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << fmt::format("{}", fmt::join(warnings, " | "));
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << warnings[i];
    }
    // The guard is empty after completion, even when a stage failed. Its release therefore does
    // nothing more, and what is left over belongs to the next start.
    EXPECT_EQ(guard.get(), nullptr);
    if (c.fail_delete) {
      // The logged error is the part of the warning between its opening bracket and the closing
      // bracket followed by a semicolon. The error has a bracketed path of its own, but that
      // bracket is followed by a colon, so the search passes over it. All offsets are byte counts
      // in the same UTF-8 text.
      EXPECT_EQ(logs.count(fmt::format("live install transaction cleanup warning id={} error={}", tx.id.unchecked(),
                                      warnings[0].substr(std::string("应用已安装，但安装事务日志暂未清理（").size(),
                                                         warnings[0].find("）；") -
                                                             std::string("应用已安装，但安装事务日志暂未清理（").size()))),
                1u);
      fs::remove_all(file);
      // Skips the remaining checks: this case replaced the policy call with its own function, so
      // the fixture's recorder saw nothing.
      continue;
    }
    if (c.left_at) {
      ASSERT_TRUE(fs::exists(file));
      EXPECT_EQ(records::install_transaction_step_text(app::read_install_transaction(file)->step), *c.left_at);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    // Includes the case where the write failed: the requested setting is still applied, once,
    // because the stages do not wait for each other up to that point.
    if (!c.fail_policy) {
      EXPECT_EQ(f.policy->applied, std::vector<bool>{true});
    }
  }
}

TEST(InstallJournal, TheRollbackCloseAppliesThePreviousSettingAndAnEmptyGuardIsDone) {
  test::JournalFixture f;
  auto tx = f.transaction(InstallTransactionStep::RollingBack, true, f.layout("a"));
  // The values are the reverse of the other cases. With previous true and requested false, a
  // recorded true can only come from the previous setting.
  tx.self_update_policy = records::SelfUpdatePolicyTransition{.previous_disabled = true, .requested_disabled = false};
  ASSERT_TRUE(app::write_install_transaction(f.context(), tx));
  InstallTransactionGuard guard(f.context());
  // With nothing held, both ways of closing report success at once, so a caller need not ask first
  // whether a transaction was started.
  EXPECT_TRUE(app::finalize_rolled_back_install_transaction(guard));
  EXPECT_TRUE(app::finalize_live_install_transaction(guard).empty());
  guard.hold(tx);
  f.policy->fail_with = "no";
  // Unlike the live completion, which turns failures into warnings, closing a rollback returns the
  // error. The rolled-back step is already on disk by then, so a later start has only the policy
  // and the file left to settle.
  EXPECT_EQ(app::finalize_rolled_back_install_transaction(guard).error().display(), "update engine error: no");
  EXPECT_EQ(app::read_install_transaction(f.journal(tx))->step, InstallTransactionStep::RolledBack);
  f.policy->fail_with.reset();
  // Holds the transaction again for a second try, now with a working policy. The failed call was
  // not recorded, so the list ends with a single value.
  guard.hold(tx);
  ASSERT_TRUE(app::finalize_rolled_back_install_transaction(guard));
  EXPECT_FALSE(fs::exists(f.journal(tx)));
  EXPECT_EQ(f.policy->applied, std::vector<bool>{true});
}

// The folders on disk and a pending policy at the moment the guard is released, with what should
// follow: whether the journal stays, and the half_swapped value its log line carries.
struct ReleaseCase {
  const char* name;
  InstallTransactionStep step;
  bool install, backup, new_copy, policy;
  bool kept;
  bool half_swapped;
};

// A released guard deletes the journal only at the prepared step, with no policy pending and no
// sign of a started swap. A missing install beside a staged copy or a backup is such a sign and is
// logged as half_swapped. A later step keeps the journal even when all three folders exist.
TEST(InstallJournal, ReleasingAGuardKeepsTheJournalOnlyWhenSomethingMayHaveMoved) {
  for (const ReleaseCase& c : std::vector<ReleaseCase>{
           {"nothing moved", InstallTransactionStep::Prepared, true, false, true, false, false, false},
           {"fresh, nothing there yet", InstallTransactionStep::Prepared, false, false, false, false, false, false},
           {"install gone, staged copy there", InstallTransactionStep::Prepared, false, false, true, false, true, true},
           {"install gone, backup there", InstallTransactionStep::Prepared, false, true, false, false, true, true},
           {"policy pending", InstallTransactionStep::Prepared, true, false, true, true, true, false},
           {"later step", InstallTransactionStep::OldMoved, true, true, true, false, true, false},
       }) {
    SCOPED_TRACE(c.name);
    test::JournalFixture f;
    const auto at = f.layout("a");
    if (c.install) fs::create_directories(at.install);
    if (c.backup) fs::create_directories(at.backup);
    if (c.new_copy) fs::create_directories(at.new_copy);
    auto tx = f.transaction(c.step, true, at);
    // A default value is enough: it is the presence of a policy change that keeps the journal,
    // whatever its two settings are.
    if (c.policy) tx.self_update_policy = records::SelfUpdatePolicyTransition{};
    ASSERT_TRUE(app::write_install_transaction(f.context(), tx));
    tvq::testing::LogCapture logs;
    {
      // The inner block ends the guard's life before the checks, as its destructor is what decides
      // about the journal.
      InstallTransactionGuard guard(f.context());
      guard.hold(tx);
    }
    EXPECT_EQ(fs::exists(f.journal(tx)), c.kept);
    const std::string line = fmt::format("install transaction left pending for recovery id={} step={} half_swapped={}",
                                         tx.id.unchecked(), records::install_transaction_step_text(c.step),
                                         c.half_swapped);
    EXPECT_EQ(logs.has(tvq::log::Level::Warn, line), c.kept);
    if (!c.kept) {
      // Dropping a journal that has no work left is silent; only one left for recovery earns a
      // warning.
      EXPECT_TRUE(logs.entries().empty());
    }
  }
}

TEST(InstallJournal, PendingJournalsKeepTheirPathsAndTheirStagingFoldersOnly) {
  test::JournalFixture f;
  const auto at = f.layout("a");
  const auto pending = f.transaction(InstallTransactionStep::OldMoved, true, at);
  f.leave(pending);
  // Settled steps, a backup copy, a file of another extension and an
  // unreadable entry protect nothing.
  for (const auto step : {InstallTransactionStep::Completed, InstallTransactionStep::RolledBack}) {
    // Each settled journal gets a layout named after its step, so a path of theirs that slipped
    // into the result would differ from the expected ones and break the comparison.
    f.leave(f.transaction(step, true, f.layout(std::string(records::install_transaction_step_text(step)))));
  }
  // Prepared would protect its paths if this journal were read. It exists only under ".json.bak"
  // and ".JSON", which shows that the extension must match exactly, case included.
  const auto other = f.transaction(InstallTransactionStep::Prepared, true, f.layout("b"));
  tvq::testing::write_file(f.journals() / (other.id.unchecked() + ".json.bak"), records::write_install_transaction(other).value());
  tvq::testing::write_file(f.journals() / (other.id.unchecked() + ".JSON"), records::write_install_transaction(other).value());
  // A folder with a valid journal name passes the name test but cannot be read as a file. It must
  // be passed over without losing the paths of the readable journal.
  fs::create_directories(f.journals() / (platform::random_uuid_v4() + ".json"));

  const auto paths = app::pending_transaction_paths(f.context());
  // The comparison covers order and repeats: the three paths of the journal first, then the
  // staging folder and the staging root above it. The folder that holds the install is not in the
  // list.
  const std::vector<fs::path> expected = {at.install, at.new_copy, at.backup, at.staging, at.staging.parent_path()};
  EXPECT_EQ(paths, expected);

  EXPECT_TRUE(app::path_matches_any(at.staging / "extracted" / "x", paths)) << "inside a protected folder";
  EXPECT_TRUE(app::path_matches_any(at.install.parent_path(), paths)) << "holds a protected path";
  EXPECT_FALSE(app::path_matches_any(f.layout("b").backup, paths));
  // Paths are compared by whole parts and not as text, so a sibling does not match just because
  // its name begins like the install's.
  EXPECT_FALSE(app::path_matches_any(at.install.parent_path() / "Codex2", paths));
  EXPECT_FALSE(app::path_matches_any(at.install, {}));
  EXPECT_FALSE(app::path_matches_any(at.install, {fs::path()})) << "an empty path keeps nothing";
}

TEST(InstallJournal, TheWalkUpStopsAtTheFirstFolderTheInstallDidNotName) {
  test::JournalFixture f;
  // The outer folder also has a name of the update kind, but "plain" lies between it and the
  // folders below. The walk must end at "plain" and never reach it.
  const fs::path base = f.sandbox.root() / "update-outer" / "plain";
  auto tx = f.transaction(InstallTransactionStep::OldMoved, true, f.layout("a"));
  tx.new_path = app::journal_path_text(base / "update-1" / "portable-2" / "payload");
  tx.backup_path = app::journal_path_text(base / "backup-3" / "Codex.rollback-4" / "Codex");
  f.leave(tx);
  const auto paths = app::pending_transaction_paths(f.context());
  // The journal's three paths come first, then the parents of the staged copy from the inside out,
  // then those of the backup. Protecting "plain" as well would keep everything beneath it from the
  // staging cleanup.
  const std::vector<fs::path> expected = {
      f.layout("a").install,        base / "update-1" / "portable-2" / "payload",
      base / "backup-3" / "Codex.rollback-4" / "Codex",
      base / "update-1" / "portable-2", base / "update-1",
      base / "backup-3" / "Codex.rollback-4", base / "backup-3",
  };
  EXPECT_EQ(paths, expected);
}

}  // namespace
