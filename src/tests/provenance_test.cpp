/*
 * Checks how the list of managed installs is loaded from provenance.json, edited in memory and
 * saved, with provenance.json.bak as its fallback. A load returns the store along with a status,
 * an optional notice and whether a backup exists, and writes nothing. Recording touches the store
 * in memory only, so a change reaches the disk through load, record and save in that order. A save
 * turns the previous file into the backup, which a later load can recover from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/provenance_records.h"
#include "src/app/core/provenance.h"
#include "src/tests/log_capture.h"
#include "src/tests/store_printers.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::app::ProvenanceLoad;
using tvq::app::StoreStatus;
using tvq::records::ManagedRecord;
using tvq::records::ProvenanceStore;
using tvq::testing::read_file;
using tvq::testing::write_file;

namespace {

// In the raw string the doubled backslash is JSON's own escape, so the path that is read is
// C:\Codex with one backslash.
constexpr std::string_view one_record =
    R"({"schemaVersion":1,"managed":[{"path":"C:\\Codex","build":7,"source":"adopted-external","adoptedAtUnix":9}]})";
// The same record under a newer schema number, so a test can tell whether the records survive an
// unknown version.
constexpr std::string_view future_record =
    R"({"schemaVersion":2,"managed":[{"path":"C:\\Codex","build":7,"source":"adopted-external","adoptedAtUnix":9}]})";

// What `one_record` parses to. It is also the store expected from `future_record`: the records are
// kept and the version becomes 1.
const ProvenanceStore one_store{1, {{"C:\\Codex", 7, "adopted-external", 9}}};

// Whole seconds, the unit of the stored stamps, so values taken before and after a call can
// bracket the stamp made in it.
std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// A missing file is corrupt only if the data folder itself is unknown. With no backup it is a
// first start: Ok and empty; with a good backup it is recovered. Text that does not parse, "null"
// and a record lacking a field all count as corrupt and send the load to the backup, whereas "{}"
// is a valid empty store.
TEST(LoadProvenance, FileStates) {
  constexpr std::string_view recovered = "provenance.json 已从 .bak 备份恢复";
  constexpr std::string_view lost = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";
  // An empty `file` or `bak` means that file is not written. An empty `notice` demands that there
  // is no notice, but an empty `log` only means that the log is not checked for that case.
  struct Case {
    std::string_view name;
    bool has_data_dir = true;
    bool create_folder = true;
    std::optional<std::string_view> file;
    std::optional<std::string_view> bak;
    StoreStatus status;
    std::optional<std::string_view> notice;
    bool backup_available;
    ProvenanceStore expected;
    std::optional<std::pair<tvq::log::Level, std::string_view>> log;
  } cases[] = {
      {"no data folder", false, false, {}, {}, StoreStatus::Corrupt, "无法定位 provenance.json 数据目录", false, {},
       std::pair{tvq::log::Level::Error, "configuration corrupt which=provenance detail=missing-data-dir"}},
      {"missing folder", true, false, {}, {}, StoreStatus::Ok, {}, false, {}, {}},
      {"fresh folder", true, true, {}, {}, StoreStatus::Ok, {}, false, {}, {}},
      {"good file", true, true, one_record, {}, StoreStatus::Ok, {}, false, one_store, {}},
      {"empty object", true, true, "{}", {}, StoreStatus::Ok, {}, false, {}, {}},
      {"good file, corrupt backup", true, true, one_record, "x", StoreStatus::Ok, {}, true, one_store, {}},
      {"file deleted, good backup", true, true, {}, one_record, StoreStatus::Recovered, recovered, true, one_store,
       std::pair{tvq::log::Level::Warn,
                 "configuration recovered from backup which=provenance detail=provenance.json"}},
      {"corrupt file, good backup", true, true, R"({"managed":[)", one_record, StoreStatus::Recovered, recovered,
       true, one_store, {}},
      {"record without adoptedAtUnix, good backup", true, true,
       R"({"managed":[{"path":"p","build":1,"source":"s"}]})", one_record, StoreStatus::Recovered, recovered, true,
       one_store, {}},
      {"both corrupt", true, true, "", "{", StoreStatus::Corrupt, lost, true, {},
       std::pair{tvq::log::Level::Error, "configuration corrupt which=provenance detail=unrecoverable"}},
      {"corrupt file, no backup", true, true, "null", {}, StoreStatus::Corrupt, lost, false, {}, {}},
      {"future schema", true, true, future_record, {}, StoreStatus::Ok,
       "provenance.json schema_version=2 高于当前支持版本 1", false, one_store, {}},
      {"future schema from the backup", true, true, "{", future_record, StoreStatus::Recovered,
       "provenance.json schema_version=2 高于当前支持版本 1", true, one_store, {}},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    // Has to exist before the load, or its log lines would be missed.
    tvq::testing::LogCapture logs;
    const fs::path dir = sandbox.root() / "data";
    if (c.create_folder) fs::create_directories(dir);
    if (c.file) write_file(dir / "provenance.json", *c.file);
    if (c.bak) write_file(dir / "provenance.json.bak", *c.bak);

    const ProvenanceLoad load = tvq::app::load_provenance(c.has_data_dir ? std::optional(dir) : std::nullopt);

    EXPECT_EQ(load.status, c.status) << c.name;
    EXPECT_EQ(load.notice, c.notice ? std::optional<std::string>(*c.notice) : std::nullopt) << c.name;
    // Tells whether a backup file exists, not whether it is readable: the backup "x" beside a good
    // file still gives true.
    EXPECT_EQ(load.backup_available, c.backup_available) << c.name;
    EXPECT_EQ(load.store, c.expected) << c.name;
    if (c.log) {
      EXPECT_TRUE(logs.has(c.log->first, c.log->second)) << c.name;
      // The first captured entry must come from the provenance code, so nothing else may log ahead
      // of it.
      EXPECT_EQ(logs.entries().at(0).target, "zorv_tessarin_lib::app::provenance") << c.name;
    }
    // Loading must not create the data folder as a side effect.
    if (!c.create_folder) {
      EXPECT_FALSE(fs::exists(dir)) << c.name;
    }
    if (c.create_folder && !c.file && !c.bak) {
      EXPECT_TRUE(fs::is_empty(dir)) << c.name;
    }
    if (c.file) {
      EXPECT_EQ(read_file(dir / "provenance.json"), *c.file) << c.name << ": a load never writes";
    }
  }
}

// An entry with the same path is removed and the new one goes to the end, so A1, B2 becomes B2,
// A3. Callers must not rely on a record keeping its index.
TEST(RecordProvenance, ReplacesThePathAndAppends) {
  ProvenanceStore store{5, {{"C:\\A", 1, "manager-installed-msix", 10}, {"C:\\B", 2, "adopted-external", 20}}};
  const std::uint64_t before = now_unix();
  tvq::app::record_provenance(store, "C:\\A", 3, "manager-installed-portable");
  const std::uint64_t after = now_unix();

  // The store came in with version 5: recording also resets it to the version that is written.
  EXPECT_EQ(store.schema_version, 1u);
  ASSERT_EQ(store.managed.size(), 2u);
  EXPECT_EQ(store.managed[0], (ManagedRecord{"C:\\B", 2, "adopted-external", 20}));
  EXPECT_EQ(store.managed[1].path, "C:\\A");
  EXPECT_EQ(store.managed[1].build, 3u);
  EXPECT_EQ(store.managed[1].source, "manager-installed-portable");
  // The stamp is taken inside the call, so it can only be bracketed by the two clock readings.
  EXPECT_GE(store.managed[1].adopted_at_unix, before);
  EXPECT_LE(store.managed[1].adopted_at_unix, after);

  // Paths are compared exactly, so "c:\b" does not replace "C:\B" but is added as a third record.
  tvq::app::record_provenance(store, "c:\\b", 4, "adopted-external");
  ASSERT_EQ(store.managed.size(), 3u) << "paths differing only in case are two records";
  EXPECT_EQ(store.managed[0].path, "C:\\B");
  EXPECT_EQ(store.managed[2].path, "c:\\b");
}

TEST(SaveProvenance, WritesThePrettyFileAndKeepsTheBackup) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  // The folder does not exist yet: saving creates it.
  ASSERT_TRUE(tvq::app::save_provenance(ProvenanceStore{}, dir));
  const std::string empty = read_file(dir / "provenance.json");
  // The exact text is part of the contract: two blanks of indent, fields in this order and no
  // newline at the end.
  EXPECT_EQ(empty, "{\n  \"schemaVersion\": 1,\n  \"managed\": []\n}");

  ASSERT_TRUE(tvq::app::save_provenance(one_store, dir));
  EXPECT_EQ(read_file(dir / "provenance.json"),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"managed\": [\n"
            "    {\n"
            "      \"path\": \"C:\\\\Codex\",\n"
            "      \"build\": 7,\n"
            "      \"source\": \"adopted-external\",\n"
            "      \"adoptedAtUnix\": 9\n"
            "    }\n"
            "  ]\n"
            "}");
  // The backup holds the former file byte for byte, here the empty store of the first save.
  EXPECT_EQ(read_file(dir / "provenance.json.bak"), empty);

  const ProvenanceLoad load = tvq::app::load_provenance(dir);
  EXPECT_EQ(load.store, one_store);
  EXPECT_EQ(load.status, StoreStatus::Ok);
  EXPECT_TRUE(load.backup_available);
}

// The former file is kept as the backup without being checked. "{broken" therefore replaces the
// "[" that was there, and the unreadable text stays at hand after the empty store has been
// written.
TEST(SaveProvenance, AfterBothCorruptTheCorruptFileBecomesTheBackup) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  write_file(dir / "provenance.json", "{broken");
  write_file(dir / "provenance.json.bak", "[");
  const ProvenanceLoad load = tvq::app::load_provenance(dir);
  ASSERT_EQ(load.status, StoreStatus::Corrupt);
  ASSERT_TRUE(tvq::app::save_provenance(load.store, dir));
  EXPECT_EQ(read_file(dir / "provenance.json"), "{\n  \"schemaVersion\": 1,\n  \"managed\": []\n}");
  EXPECT_EQ(read_file(dir / "provenance.json.bak"), "{broken");
}

// Follows a newer file through a full round of load, record and save. The old record stays first
// and the new one comes after it.
TEST(SaveProvenance, FutureSchemaIsSavedAsOneWithItsRecords) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  write_file(dir / "provenance.json", future_record);
  ProvenanceLoad load = tvq::app::load_provenance(dir);
  tvq::app::record_provenance(load.store, "D:\\Other", 1, "manager-installed-msix");
  ASSERT_TRUE(tvq::app::save_provenance(load.store, dir));
  const ProvenanceLoad again = tvq::app::load_provenance(dir);
  // The notice about a newer schema is gone, which shows that the file now carries the supported
  // version.
  EXPECT_EQ(again.notice, std::nullopt);
  ASSERT_EQ(again.store.managed.size(), 2u);
  EXPECT_EQ(again.store.managed[0], one_store.managed[0]);
  EXPECT_EQ(again.store.managed[1].path, "D:\\Other");
}

TEST(SaveProvenance, Failures) {
  tvq::testing::Sandbox sandbox;
  auto none = tvq::app::save_provenance(one_store, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), tvq::errors::ManagerError::internal("no data directory"));

  // A plain file takes the place of the data folder, so nothing can be written inside it on any
  // platform.
  const fs::path blocked = sandbox.root() / "blocked";
  write_file(blocked, "x");
  auto failed = tvq::app::save_provenance(one_store, blocked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, tvq::errors::ManagerError::Kind::Internal);
  // Only the prefix is compared, because the rest is the description of the failure and may differ
  // between systems.
  EXPECT_TRUE(failed.error().text.starts_with("write provenance: ")) << failed.error().text;
}

TEST(ProvenanceStore, DefaultsToTheManagersDataFolder) {
  // Must come before the first call: the calls below name no folder and use the manager's own,
  // which the sandbox redirects.
  tvq::testing::Sandbox sandbox;
  ProvenanceStore store = tvq::app::load_provenance_store();
  EXPECT_EQ(store, ProvenanceStore{});
  tvq::app::record_provenance(store, "/Applications/Codex.app", 12, "manager-installed");
  ASSERT_TRUE(tvq::app::save_provenance(store));
  EXPECT_TRUE(fs::exists(sandbox.manager_data() / "provenance.json"));
  EXPECT_EQ(tvq::app::load_provenance_store(), store);

  // One variable without the other is an invalid smoke run, which has no data folder. The load
  // then reports Corrupt and the save refuses, instead of using the file written above.
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "only-one-variable");
  EXPECT_EQ(tvq::app::load_provenance().status, StoreStatus::Corrupt);
  auto saved = tvq::app::save_provenance(store);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "no data directory");
}
