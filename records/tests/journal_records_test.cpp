/*
 * Checks the two journal records, install transactions and MSIX policy journals, in both
 * directions between text and record. Tables pin which texts are refused and with what message;
 * the other tests write a record, compare the indented output and read it back to an equal record.
 * Reading is lenient where a field has a default or is optional, and writing always spells out
 * every key, so a short journal grows when it is written again. Paths and ids travel in wrapper
 * types whose raw text comes from unchecked(), and writing fails if that text is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/journal_records.h"

namespace journal_records_test {

using namespace tvq::records;

namespace {
struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds
};
}  // namespace

TEST(InstallTransactionFromText, AcceptsAndRefuses) {
  // A step is either its name or an object with that name as sole key and null as value; names
  // match by exact case. In list form a missing defaulted or optional field is passed over, and
  // the reported length is the place of the first required one: [] gives 1 because schemaVersion
  // has a default and id does not, and eight elements give 10 because wasRunning and
  // selfUpdatePolicy are passed over before startedUnix. Twelve elements are enough, since notes
  // has a default, and a fourteenth counts as trailing characters.
  const Case cases[] = {
      {"{\"id\":\"x\",\"kind\":\"windows-portable\",\"step\":\"prepared\",\"installPath\":\"a\",\"newPath\":\"b\",\"backupPath\":\"c\",\"hadPrevious\":true,\"startedUnix\":1,\"updatedUnix\":2}", ""},
      {"{\"id\":\"x\",\"kind\":\"windows-portable\",\"step\":\"Completed\",\"installPath\":\"a\",\"newPath\":\"b\",\"backupPath\":\"c\",\"hadPrevious\":true,\"startedUnix\":1,\"updatedUnix\":2}", "unknown variant `Completed`, expected one of `prepared`, `old-moved`, `new-installed`, `rolling-back`, `completed`, `rolled-back`, `needs-manual` at line 1 column 54"},
      {"{\"id\":\"x\",\"kind\":\"windows-portable\",\"step\":{\"completed\":null},\"installPath\":\"a\",\"newPath\":\"b\",\"backupPath\":\"c\",\"hadPrevious\":true,\"startedUnix\":1,\"updatedUnix\":2}", ""},
      {"{\"step\":{\"completed\":1}}", "invalid type: integer `1`, expected unit at line 1 column 22"},
      {"{\"step\":{\"completed\":null,\"x\":null}}", "expected value at line 1 column 25"},
      {"{\"step\":{}}", "expected value at line 1 column 10"},
      {"{\"step\":5}", "expected value at line 1 column 9"},
      {"{\"step\":{\"completed\" : null }}", "missing field `id` at line 1 column 30"},
      {"{\"step\":{\"complete\":null}}", "unknown variant `complete`, expected one of `prepared`, `old-moved`, `new-installed`, `rolling-back`, `completed`, `rolled-back`, `needs-manual` at line 1 column 19"},
      {"{\"step\":{\"completed\"}}", "expected `:` at line 1 column 21"},
      {"{\"step\":{\"completed\":null", "EOF while parsing an object at line 1 column 25"},
      {"{\"kind\":\"x\"}", "unknown variant `x`, expected `macos-swap` or `windows-portable` at line 1 column 11"},
      {"[]", "invalid length 1, expected struct InstallTransaction with 13 elements at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct InstallTransaction with 13 elements at line 1 column 3"},
      {"[1,\"x\",\"macos-swap\",\"prepared\",\"a\",\"b\",\"c\"]", "invalid length 7, expected struct InstallTransaction with 13 elements at line 1 column 43"},
      {"[1,\"x\",\"macos-swap\",\"prepared\",\"a\",\"b\",\"c\",true]", "invalid length 10, expected struct InstallTransaction with 13 elements at line 1 column 48"},
      {"[1,\"x\",\"macos-swap\",\"prepared\",\"a\",\"b\",\"c\",true,null,null]", "invalid length 10, expected struct InstallTransaction with 13 elements at line 1 column 58"},
      {"[1,\"x\",\"macos-swap\",\"prepared\",\"a\",\"b\",\"c\",true,null,null,1]", "invalid length 11, expected struct InstallTransaction with 13 elements at line 1 column 60"},
      {"[1,\"x\",\"macos-swap\",\"prepared\",\"a\",\"b\",\"c\",true,null,null,1,2]", ""},
      {"[1,\"x\",\"macos-swap\",\"prepared\",\"a\",\"b\",\"c\",true,null,null,1,2,[],3]", "trailing characters at line 1 column 66"},
      {"{\"selfUpdatePolicy\":null}", "missing field `id` at line 1 column 25"},
      {"{\"selfUpdatePolicy\":[true]}", "invalid length 1, expected struct SelfUpdatePolicyTransition with 2 elements at line 1 column 26"},
      {"{\"selfUpdatePolicy\":5}", "invalid type: integer `5`, expected struct SelfUpdatePolicyTransition at line 1 column 21"},
      {"{\"wasRunning\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto result = read_install_transaction_text(c.input);
    // The input is printed on failure, since the loop itself does not show which row broke.
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.input;
  }
}

TEST(MsixPolicyJournalFromText, AcceptsAndRefuses) {
  // This record is stricter than the transaction: schemaVersion has no default and transition may
  // not be null. A list must hold all five fields, so its reported length is simply the number
  // given.
  const Case cases[] = {
      {"{\"id\":\"x\",\"targetPackageFullName\":\"p\",\"transition\":{\"previousDisabled\":true,\"requestedDisabled\":false},\"startedUnix\":1}", "missing field `schemaVersion` at line 1 column 119"},
      {"{\"schemaVersion\":2,\"id\":\"x\",\"targetPackageFullName\":\"p\",\"transition\":null,\"startedUnix\":1}", "invalid type: null, expected struct SelfUpdatePolicyTransition at line 1 column 73"},
      {"{\"schemaVersion\":2,\"id\":\"x\",\"targetPackageFullName\":\"p\",\"transition\":[true],\"startedUnix\":1}", "invalid length 1, expected struct SelfUpdatePolicyTransition with 2 elements at line 1 column 75"},
      {"[1,\"x\",\"p\",[true,false]]", "invalid length 4, expected struct MsixPolicyJournal with 5 elements at line 1 column 24"},
      {"[1,\"x\",\"p\",[true,false],5]", ""},
      {"[1,\"x\"]", "invalid length 2, expected struct MsixPolicyJournal with 5 elements at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto result = read_msix_policy_journal_text(c.input);
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.input;
  }
}

TEST(InstallTransactionFromText, MinimalJournalWritesBackInFull) {
  // Leaves out schemaVersion, wasRunning, selfUpdatePolicy and notes, gives the step in its object
  // form and adds an unknown laterField with nested content. The doubled backslashes are JSON
  // escapes; each pair reads as one.
  auto tx = read_install_transaction_text(R"({
    "id": "tx-1", "kind": "windows-portable", "step": {"old-moved": null},
    "installPath": "C:\\Codex", "newPath": "C:\\Codex.new", "backupPath": "C:\\Codex.bak",
    "hadPrevious": true, "startedUnix": 100, "updatedUnix": 101, "laterField": [1, {"x": null}]})");
  ASSERT_TRUE(tx) << tx.error().message;
  // The default for a journal that names no version.
  EXPECT_EQ(tx->schema_version, 1u);
  EXPECT_EQ(tx->step, InstallTransactionStep::OldMoved);
  EXPECT_EQ(tx->install_path.unchecked(), "C:\\Codex");
  EXPECT_EQ(tx->id.unchecked(), "tx-1");
  // Absent stays distinct from false: the field is an empty optional and is written as null below.
  EXPECT_FALSE(tx->was_running);
  EXPECT_FALSE(tx->self_update_policy);
  auto written = write_install_transaction(*tx);
  ASSERT_TRUE(written);
  // The omitted fields appear with their defaults, the step comes back as a plain name, and
  // laterField is gone, so unknown content does not survive a rewrite.
  EXPECT_EQ(*written,
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"id\": \"tx-1\",\n"
            "  \"kind\": \"windows-portable\",\n"
            "  \"step\": \"old-moved\",\n"
            "  \"installPath\": \"C:\\\\Codex\",\n"
            "  \"newPath\": \"C:\\\\Codex.new\",\n"
            "  \"backupPath\": \"C:\\\\Codex.bak\",\n"
            "  \"hadPrevious\": true,\n"
            "  \"wasRunning\": null,\n"
            "  \"selfUpdatePolicy\": null,\n"
            "  \"startedUnix\": 100,\n"
            "  \"updatedUnix\": 101,\n"
            "  \"notes\": []\n"
            "}");
}

TEST(InstallTransactionWrite, RoundTripsEveryStepAndKind) {
  // Seven matches the step names listed in the unknown-variant message above. The cast relies on
  // the enumerators running from 0 to 6, so a new step needs a higher bound here to be covered.
  for (int step = 0; step < 7; ++step) {
    InstallTransaction tx;
    tx.id = UncheckedName("tx");
    // Odd steps take one kind and even steps the other, so one loop covers both kinds as well as
    // every step.
    tx.kind = step % 2 ? InstallTransactionKind::MacosSwap : InstallTransactionKind::WindowsPortable;
    tx.step = static_cast<InstallTransactionStep>(step);
    tx.install_path = UncheckedPath("/Applications/Codex.app");
    tx.new_path = UncheckedPath("/tmp/stage/Codex.app");
    tx.backup_path = UncheckedPath("/tmp/stage/Codex.app.old");
    // True for steps 0, 3 and 6 and false otherwise, so both values of the optional make the round
    // trip; the null case is covered by the minimal journal.
    tx.was_running = step % 3 == 0;
    tx.self_update_policy = SelfUpdatePolicyTransition{true, false};
    tx.notes = {"first", "second \"quoted\""};
    tx.started_unix = 1;
    // The largest 64-bit unsigned value. It would not survive a detour through a signed integer or
    // a double.
    tx.updated_unix = 18446744073709551615u;
    auto text = write_install_transaction(tx);
    ASSERT_TRUE(text);
    // The nested record is indented one level deeper, and its keys have a fixed order.
    EXPECT_NE(text->find("  \"selfUpdatePolicy\": {\n    \"previousDisabled\": true,\n"
                         "    \"requestedDisabled\": false\n  },\n"),
              std::string::npos);
    auto back = read_install_transaction_text(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, tx);
    // Writing the record that was read must give the same bytes, so repeated rewrites do not
    // drift.
    EXPECT_EQ(write_install_transaction(*back), text);
  }
  EXPECT_EQ(install_transaction_step_text(InstallTransactionStep::NeedsManual), "needs-manual");
  EXPECT_EQ(install_transaction_kind_text(InstallTransactionKind::MacosSwap), "macos-swap");
}

TEST(InstallTransactionWrite, NonUtf8PathFailsTheWrite) {
  InstallTransaction tx;
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the write returns an error instead of
  // altered text.
  tx.backup_path = UncheckedPath(std::string("/tmp/\xff\xfe"));
  auto text = write_install_transaction(tx);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
  // Repairs the path first, so that the next failure can come only from the id.
  tx.backup_path = UncheckedPath("/tmp");
  // 0xC3 opens a two-byte sequence and nothing follows it, so the id ends in the middle of a
  // character.
  tx.id = UncheckedName(std::string("tx-\xc3"));
  EXPECT_FALSE(write_install_transaction(tx).has_value());
  MsixPolicyJournal journal;
  journal.id = UncheckedName(std::string("\x80"));
  // The message speaks of a path even though the bad text is the id, here a lone continuation
  // byte; both writers share this wording.
  EXPECT_EQ(write_msix_policy_journal(journal).error().message, "path contains invalid UTF-8 characters");
}

// Paths and ids come back exactly as written, whatever their script: the
// text is never read through the host's narrow code page.
TEST(InstallTransactionFromText, KeepsTheTextOfPathsAndIdsAsWritten) {
  InstallTransaction tx;
  tx.id = UncheckedName("安装-1");
  tx.install_path = UncheckedPath("C:\\Users\\张三\\Codex");
  tx.new_path = UncheckedPath("/home/Zoë/Codex.new");
  // A relative path with parent steps is kept as it is; neither writing nor reading resolves it.
  tx.backup_path = UncheckedPath("../../outside");
  auto text = write_install_transaction(tx);
  ASSERT_TRUE(text);
  // Chinese characters are written directly, and only the backslashes are doubled for JSON.
  EXPECT_NE(text->find("\"installPath\": \"C:\\\\Users\\\\张三\\\\Codex\""), std::string::npos) << *text;
  auto back = read_install_transaction_text(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, tx);
}

TEST(MsixPolicyJournalWrite, RoundTripsByteForByte) {
  // The values follow the order of the written keys: version, id, package name, transition, start
  // time. In the transition, previous comes before requested.
  const MsixPolicyJournal journal{1, UncheckedName("j-1"), "OpenAI.Codex_1.2.3.0_x64__abc", {false, true}, 1760000000};
  const std::string text = write_msix_policy_journal(journal).value();
  EXPECT_EQ(text,
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"id\": \"j-1\",\n"
            "  \"targetPackageFullName\": \"OpenAI.Codex_1.2.3.0_x64__abc\",\n"
            "  \"transition\": {\n"
            "    \"previousDisabled\": false,\n"
            "    \"requestedDisabled\": true\n"
            "  },\n"
            "  \"startedUnix\": 1760000000\n"
            "}");
  // The exact text was checked above; reading it back shows that no field is lost or swapped on
  // the way in.
  auto back = read_msix_policy_journal_text(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, journal);
  // A later version still reads; refusing it is recovery's decision.
  EXPECT_EQ(read_msix_policy_journal_text(R"([2,"j","p",[true,true],1])")->schema_version, 2u);
}

}  // namespace journal_records_test
