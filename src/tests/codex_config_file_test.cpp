/*
 * Checks the layer that finds, parses, reads, migrates and saves config.toml, mostly against real
 * files in a sandboxed Codex home. A save is followed from parsing through backup, replacement and
 * read-back, with the ways it can be refused or fail. Some checks compare a whole ManagerError,
 * which includes its kind, while others compare the displayed text through error_of. The last two
 * tests cover the lock that keeps a read, a change and a save together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/app/core/build_config.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/core/json_store.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::app::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

fs::path config_in(const tvq::testing::Sandbox& sandbox) { return sandbox.codex_home() / "config.toml"; }

// A success gives an empty text. An operation that should have failed then shows up as a mismatch
// with the expected message, and no error is read from a result that has none.
std::string error_of(const auto& result) { return result ? std::string() : result.error().display(); }

fs::file_time_type mtime(const fs::path& path) { return fs::last_write_time(path); }

TEST(CodexConfigPath, FromTheCodexHome) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(*tvq::app::codex_config_path(), config_in(sandbox));
  // The path is worked out on each call, so a new CODEX_HOME takes effect within the same process.
  sandbox.set_env("CODEX_HOME", (sandbox.root() / "elsewhere").string());
  EXPECT_EQ(*tvq::app::codex_config_path(), sandbox.root() / "elsewhere" / "config.toml");
}

TEST(ParseConfigText, SizeBlankAndSyntax) {
  // Builds valid TOML of exactly the greatest allowed size. The seven characters "a = 1\n#"
  // replace seven line breaks, so the length does not change.
  std::string limit(tvq::app::config_text_limit, '\n');
  limit.replace(0, 7, "a = 1\n#");
  EXPECT_TRUE(tvq::app::parse_config_text(limit));
  // The added # only starts one more comment, so the text is still valid TOML. One byte too many
  // is the sole ground for refusal.
  EXPECT_EQ(error_of(tvq::app::parse_config_text(limit + "#")), "update engine error: config.toml 超过 2 MiB，拒绝处理");
  // Too large is refused before parsing: the text is not TOML at all.
  EXPECT_EQ(error_of(tvq::app::parse_config_text(std::string(tvq::app::config_text_limit + 1, '['))),
            "update engine error: config.toml 超过 2 MiB，拒绝处理");
  // Text made only of blanks becomes an empty document, and text() returns nothing rather than the
  // blanks. U+3000 is not whitespace in TOML, so the parser alone would not accept it.
  EXPECT_EQ(tvq::app::parse_config_text("\xe3\x80\x80 \n\t")->text(), "");  // U+3000 is blank
  // The position is that of the second a, the one that breaks the rule, not of the first.
  EXPECT_EQ(tvq::app::parse_config_text("a = 1\na = 2\n").error(),
            ManagerError::engine("TOML 格式错误：duplicate key a at line 2, column 1"));
}

TEST(ValidateConfig, AnswersWithoutTouchingTheDisk) {
  tvq::testing::Sandbox sandbox;
  auto valid = tvq::app::validate_config("model = \"kelv\"\n");
  EXPECT_TRUE(valid.valid);
  EXPECT_EQ(valid.error, std::nullopt);
  auto invalid = tvq::app::validate_config("x = [");
  EXPECT_FALSE(invalid.valid);
  EXPECT_EQ(invalid.error, "update engine error: TOML 格式错误：unterminated array at line 1, column 5");
  // Validating must not even create the Codex home.
  EXPECT_FALSE(fs::exists(sandbox.codex_home()));
}

TEST(ReadConfigDocument, MissingFolderAndBadBytes) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = config_in(sandbox);
  // A file that does not exist reads as an empty document, so a first edit needs no special case.
  EXPECT_EQ(tvq::app::read_config_document(path)->text(), "");
  // A folder stands where the file should be. Creating it also creates the Codex home, which
  // remains after the folder is removed below.
  fs::create_directories(path);
  EXPECT_EQ(tvq::app::read_config_document(path).error(),
            ManagerError::internal("读取 config.toml 失败：" +
                                   std::make_error_code(std::errc::is_a_directory).message()));
  fs::remove(path);
  // The byte 0xff never occurs in UTF-8. The encoding is reported as an internal error, as a
  // failed read is, while bad syntax further down is an engine error.
  write_file(path, "a = \"\xff\"\n");
  EXPECT_EQ(tvq::app::read_config_document(path).error(),
            ManagerError::internal("读取 config.toml 失败：stream did not contain valid UTF-8"));
  write_file(path, "a = [\n");
  EXPECT_EQ(error_of(tvq::app::read_config_document(path)),
            "update engine error: TOML 格式错误：unterminated array at line 1, column 5");
}

// Both addresses come from the build configuration, so the table below follows whatever the
// program was built with. They are made std::string so that they can be joined to literals with +.
std::string legacy() { return std::string(tvq::build_config::relay_legacy_api_base); }
std::string current() { return std::string(tvq::build_config::relay_api_base); }

// The migration changes four things: the selected provider, the table's key, the exact name "KELV"
// and the exact legacy address. Comments, other keys and names chosen by the user stay. If a zorv
// entry already exists, kelv is not moved onto it, and a trailing slash or different letter case
// is enough to prevent a match.
TEST(MigrateLegacyRelayProvider, Table) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"the whole move",
       "# mine\nmodel_provider = \"kelv\" # relay\n\n[model_providers.kelv]\nname = \"KELV\"\nbase_url = \"" + legacy() +
           "\"\nwire_api = \"responses\"\n",
       "# mine\nmodel_provider = \"zorv\" # relay\n\n[model_providers.zorv]\nname = \"ZORV\"\nbase_url = \"" + current() +
           "\"\nwire_api = \"responses\"\n"},
      {"an entry of any kind moves", "[model_providers]\nkelv = { name = 'Mine' }\n",
       "[model_providers]\nzorv = { name = 'Mine' }\n"},
      {"kelv stays when zorv exists; zorv is still mended",
       "[model_providers.kelv]\nname = \"KELV\"\n[model_providers.zorv]\nname = \"KELV\"\n",
       "[model_providers.kelv]\nname = \"KELV\"\n[model_providers.zorv]\nname = \"ZORV\"\n"},
      {"comparisons are exact", "model_provider = \"Kelv\"\n[model_providers.zorv]\nname = \"kelv\"\nbase_url = \"" +
                                    legacy() + "/\"\n",
       "model_provider = \"Kelv\"\n[model_providers.zorv]\nname = \"kelv\"\nbase_url = \"" + legacy() + "/\"\n"},
      {"invalid TOML is left alone", "model_provider = \"kelv\"\nx = [\n", "model_provider = \"kelv\"\nx = [\n"},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path path = config_in(sandbox);
    write_file(path, c.before);
    // Success is expected even for the row with invalid TOML: the migration leaves such a file
    // alone instead of failing.
    ASSERT_TRUE(tvq::app::migrate_legacy_relay_provider(path)) << c.name;
    EXPECT_EQ(read_file(path), c.after) << c.name;
    // Nothing changed: nothing written, so no backup either.
    EXPECT_EQ(fs::exists(tvq::app::sibling_path(path, "bak")), c.before != c.after) << c.name;
  }
}

TEST(SaveConfigText, FirstSaveCreatesAPrivateHomeAndNoBackup) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = config_in(sandbox);
  ASSERT_TRUE(tvq::app::save_config_text(path, "model = \"m\"\n"));
  EXPECT_EQ(read_file(path), "model = \"m\"\n");
  EXPECT_FALSE(fs::exists(tvq::app::sibling_path(path, "bak")));
  // Owner-only access is not checked under Wine, which does not report the access list that was
  // set. The file and the folder are both created by this save.
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
    EXPECT_TRUE(tvq::testing::only_owner_can_access(sandbox.codex_home()));
  }
}

TEST(SaveConfigText, ReplacesWithBackupAndLeavesTheFileOwnerOnly) {
  TVQ_SKIP_UNDER_WINE("Wine reports a DACL made from the Unix mode, not the one set");
  tvq::testing::Sandbox sandbox;
  const fs::path path = config_in(sandbox);
  write_file(path, "a = 1\n");
  // Others are given read access explicitly, so the test does not depend on the default mode for
  // new files. Saving has to narrow it.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(tvq::app::save_config_text(path, "a = 2\n"));
  EXPECT_EQ(read_file(path), "a = 2\n");
  EXPECT_EQ(read_file(tvq::app::sibling_path(path, "bak")), "a = 1\n");
  EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
  // The old text may hold a key: its backup is owner-only too, whatever
  // the old file's mode was.
  EXPECT_TRUE(tvq::testing::only_owner_can_access(tvq::app::sibling_path(path, "bak")));
}

TEST(SaveConfigText, EqualBytesWriteNothing) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = config_in(sandbox);
  write_file(path, "a = 1\n");
  // The file is aged by an hour so that a rewrite would give a plainly different time, even where
  // file times are coarse.
  tvq::testing::set_age(path, std::chrono::hours(1));
  const auto before = mtime(path);
  ASSERT_TRUE(tvq::app::save_config_text(path, "a = 1\n"));
  EXPECT_EQ(mtime(path), before);
  EXPECT_FALSE(fs::exists(tvq::app::sibling_path(path, "bak")));
}

TEST(SaveConfigText, RefusesInvalidTextAndLinks) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = config_in(sandbox);
  write_file(path, "a = 1\n");
  // The text is parsed before anything is touched, so a refusal leaves both the file and the
  // absence of a backup as they were.
  EXPECT_EQ(error_of(tvq::app::save_config_text(path, "a = [")),
            "update engine error: TOML 格式错误：unterminated array at line 1, column 5");
  EXPECT_EQ(read_file(path), "a = 1\n");
  EXPECT_FALSE(fs::exists(tvq::app::sibling_path(path, "bak")));

  const fs::path target = sandbox.root() / "real.toml";
  write_file(target, "a = 1\n");
  // The regular file has to go first, since a link cannot be created under a name that is in use.
  fs::remove(path);
  if (!tvq::testing::make_symlink(target, path, false)) GTEST_SKIP() << "no symbolic links here";
  // Reading follows the link...
  EXPECT_EQ(tvq::app::read_config_document(path)->text(), "a = 1\n");
  // ...saving through it is refused.
  EXPECT_EQ(error_of(tvq::app::save_config_text(path, "a = 2\n")),
            "update engine error: config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存");
  // The link's target keeps its text, so the refusal came before any write went through the link.
  EXPECT_EQ(read_file(target), "a = 1\n");
}

// Each case replaces one file operation with a failing or misbehaving one and expects the message
// of the step that notices it. All four are internal errors.
TEST(SaveConfigText, FailuresOfEachFileStep) {
  const auto real = tvq::app::system_file_ops();
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  struct Case {
    const char* name;
    std::function<void(tvq::app::FileOps&)> break_step;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"write", [&](auto& ops) { ops.write_new_file = [&](auto&&...) { return full; }; },
       "原子保存 config.toml 失败：" + full.message()},
      {"rename", [&](auto& ops) { ops.replace_file = [&](auto&&...) { return full; }; },
       "原子保存 config.toml 失败：" + full.message()},
      {"read-back", [&](auto& ops) {
         // The move really happens, then the new config.toml disappears before it can be read
         // back. The name check leaves replacements of other files, such as a backup, intact.
         ops.replace_file = [&](const fs::path& from, const fs::path& to) {
           auto moved = real.replace_file(from, to);
           if (to.filename() == "config.toml") fs::remove(to);
           return moved;
         };
       },
       "回读 config.toml 失败：" + tvq::testing::missing_file_reason()},
      {"read-back differs", [&](auto& ops) {
         // Writes other content than it was given and still reports success. Only comparing the
         // bytes read back with "a = 2\n" can reveal this.
         ops.write_new_file = [&](const fs::path& p, std::string_view, tvq::platform::FileAccess a) {
           return real.write_new_file(p, "a = 3\n", a);
         };
       },
       "config.toml 保存后回读内容不一致"},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path path = config_in(sandbox);
    write_file(path, "a = 1\n");
    // A fresh copy for each case, so a step broken earlier does not stay broken in the next one.
    auto ops = real;
    c.break_step(ops);
    tvq::app::ScopedFileOps scoped(ops);
    // The new text must differ from the file's "a = 1\n": equal bytes would end the save early and
    // the broken step would never run.
    EXPECT_EQ(tvq::app::save_config_text(path, "a = 2\n").error(), ManagerError::internal(c.error)) << c.name;
  }
}

// Without the lock, a writer landing between another's read and save loses
// the other's change.
TEST(ConfigTomlLock, ReadModifyWritesDoNotLoseUpdates) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = config_in(sandbox);
  ASSERT_TRUE(tvq::app::save_config_text(path, ""));
  // Four threads with ten rounds each add 40 keys.
  constexpr int threads = 4, rounds = 10;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop changes t while the worker runs. The
    // rest is captured by reference and outlives the workers, which are joined below.
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        auto edited = tvq::app::edit_config_document(path, [&](tvq::toml::Document& doc) -> std::expected<void, ManagerError> {
          // The pause falls between the read and the save of one edit, which gives the other
          // threads time to get in between if the lock does not hold them back.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // Every key is unique, from k0_0 to k3_9, so no edit can overwrite another's key by
          // name.
          const std::string key = "k" + std::to_string(t) + "_" + std::to_string(r);
          if (!doc.set({key}, true)) return std::unexpected(ManagerError::internal("set"));
          return {};
        });
        EXPECT_TRUE(edited);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  auto doc = tvq::app::read_config_document(path);
  // A lost update would take its key with it, so the count falls below 40 as soon as one is
  // missing.
  EXPECT_EQ(doc->root().entries.size(), static_cast<std::size_t>(threads * rounds));
}

// Taking the lock a second time on the same thread must not wait for the first. If it did, the
// test would hang, so reaching the end is the whole check.
TEST(ConfigTomlLock, IsReentrant) {
  const tvq::app::ConfigTomlLock outer;
  const tvq::app::ConfigTomlLock inner;  // the legacy rewrite inside an edit
  SUCCEED();
}

}  // namespace
