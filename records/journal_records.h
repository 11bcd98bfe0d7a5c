#pragma once
// The install-transaction and MSIX-policy journals that start-up recovery
// reads to finish or undo an interrupted change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::records {

enum class InstallTransactionKind : std::uint8_t { MacosSwap, WindowsPortable };
enum class InstallTransactionStep : std::uint8_t {
  Prepared,
  OldMoved,
  NewInstalled,
  RollingBack,
  Completed,
  RolledBack,
  NeedsManual,
};

std::string_view install_transaction_kind_text(InstallTransactionKind kind);
std::string_view install_transaction_step_text(InstallTransactionStep step);

// A path as a journal file states it. The file is outside input: anyone may
// have edited it, so the reader only parses. Whoever moves or deletes
// something because of it must first check it against the managed install;
// the accessor's name says that this has not happened yet.
class UncheckedPath {
 public:
  UncheckedPath() = default;
  explicit UncheckedPath(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& unchecked() const { return path_; }
  friend bool operator==(const UncheckedPath&, const UncheckedPath&) = default;

 private:
  std::filesystem::path path_;
};

struct SelfUpdatePolicyTransition {
  bool previous_disabled = false;
  bool requested_disabled = false;
  friend bool operator==(const SelfUpdatePolicyTransition&, const SelfUpdatePolicyTransition&) = default;
};

struct InstallTransaction {
  std::uint32_t schema_version = 1;
  std::string id;  // also the file name; unchecked like the paths
  InstallTransactionKind kind = InstallTransactionKind::WindowsPortable;
  InstallTransactionStep step = InstallTransactionStep::Prepared;
  UncheckedPath install_path;
  UncheckedPath new_path;
  UncheckedPath backup_path;
  bool had_previous = false;
  std::optional<bool> was_running;
  std::optional<SelfUpdatePolicyTransition> self_update_policy;
  std::uint64_t started_unix = 0;
  std::uint64_t updated_unix = 0;
  std::vector<std::string> notes;
  friend bool operator==(const InstallTransaction&, const InstallTransaction&) = default;
};

struct MsixPolicyJournal {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string target_package_full_name;
  SelfUpdatePolicyTransition transition;
  std::uint64_t started_unix = 0;
  friend bool operator==(const MsixPolicyJournal&, const MsixPolicyJournal&) = default;
};

std::expected<InstallTransaction, RecordReadError> read_install_transaction_text(std::string_view text);
std::expected<MsixPolicyJournal, RecordReadError> read_msix_policy_journal_text(std::string_view text);

// Pretty form, no final line feed. Fails only on a path that is not UTF-8.
std::expected<std::string, RecordWriteError> write_install_transaction(const InstallTransaction& tx);
std::string write_msix_policy_journal(const MsixPolicyJournal& journal);

}  // namespace tvq::records
