/*
 * Checks how a journal id becomes a file name and how install paths survive storage in a journal.
 * The first test works on path values alone and needs no disk. The second makes the whole trip in
 * a sandbox: path to journal text, record to file through atomic_write, then file to text, text to
 * record and record back to path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/journal_records.h"
#include "src/app/windows/journal_files.h"
#include "src/app/core/json_store.h"
#include "platform/path_text.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::app::journal_file;
using tvq::records::UncheckedName;

TEST(JournalFile, OnlyAPlainIdNamesAFileInTheFolder) {
  const fs::path folder = tvq::platform::path_from_utf8("journals");
  EXPECT_EQ(journal_file(folder, UncheckedName("tx-1")).value(), folder / "tx-1.json");
  EXPECT_EQ(journal_file(folder, UncheckedName("2026.01.02_a-B")).value(), folder / "2026.01.02_a-B.json");
  EXPECT_TRUE(journal_file(folder, UncheckedName(std::string(128, 'a'))).has_value());
  // The 129-character id sits one past the longest accepted length, 128. The last entry passes its
  // length of 3 explicitly, because built from the bare literal the string would stop at the NUL
  // and become "a", a plain id.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../tx", "a/b", "a\\b", "C:tx", "C:\\tx", "/tx", ".hidden",
                                "tx 1", "tx\n", "张三", std::string(129, 'a'), std::string("a\0b", 3)}) {
    const auto refused = journal_file(folder, UncheckedName(bad));
    // This has to be an ASSERT: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().starts_with("journal id is not a plain file name: \"")) << refused.error();
  }
}

// A journal written with a path in any script reads back to the very same
// path of this system (under Wine: a Windows path with Chinese in it).
TEST(JournalFile, PathsRoundTripThroughTheFileAsWritten) {
  tvq::testing::Sandbox sandbox;
  const fs::path install = sandbox.root() / tvq::platform::path_from_utf8("Users") /
                           tvq::platform::path_from_utf8("张三") / tvq::platform::path_from_utf8("Codex");
  // The folder must really exist, since the is_directory check at the end proves that the restored
  // path still opens it.
  fs::create_directories(install);
  tvq::records::InstallTransaction tx;
  tx.id = UncheckedName("tx-1");
  tx.install_path = tvq::app::journal_path_text(install);
  tx.new_path = tvq::app::journal_path_text(install.parent_path() / tvq::platform::path_from_utf8("Codex.new"));
  tx.backup_path = tvq::app::journal_path_text(install.parent_path() / tvq::platform::path_from_utf8("Codex.bak"));
  const fs::path folder = sandbox.manager_data() / tvq::platform::path_from_utf8("install-transactions");
  const auto file = journal_file(folder, tx.id);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(tvq::app::atomic_write(*file, tvq::records::write_install_transaction(tx).value()));

  const auto text = tvq::app::read_file_text(*file);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("张三"), std::string::npos) << *text;
  const auto back = tvq::records::read_install_transaction_text(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(tvq::app::unchecked_path(back->install_path), install);
  EXPECT_TRUE(fs::is_directory(tvq::app::unchecked_path(back->install_path)));
  EXPECT_EQ(tvq::app::unchecked_path(back->backup_path).filename(), tvq::platform::path_from_utf8("Codex.bak"));
}

}  // namespace
