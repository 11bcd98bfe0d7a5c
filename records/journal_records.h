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

// A text of a journal file that names something on disk: a path, or the id
// that names the journal's own file. The file is outside input: anyone may
// have edited it, so the reader only parses, and keeps the UTF-8 text
// exactly as written. Whoever moves, deletes or writes something because of
// it must first check it (a path against the managed install, an id as a
// plain file name, src/app/windows/journal_files.h) and only then turn it into a
// path; the accessor's name says that this has not happened yet.
template <class Names>
class Unchecked {
 public:
  Unchecked() = default;
  explicit Unchecked(std::string text) : text_(std::move(text)) {}
  const std::string& unchecked() const { return text_; }
  friend bool operator==(const Unchecked&, const Unchecked&) = default;

 private:
  std::string text_;
};
using UncheckedPath = Unchecked<struct JournalPathText>;
using UncheckedName = Unchecked<struct JournalNameText>;

struct SelfUpdatePolicyTransition {
  bool previous_disabled = false;
  bool requested_disabled = false;
  friend bool operator==(const SelfUpdatePolicyTransition&, const SelfUpdatePolicyTransition&) = default;
};

struct InstallTransaction {
  std::uint32_t schema_version = 1;
  UncheckedName id;  // also the file name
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
  UncheckedName id;  // also the file name
  std::string target_package_full_name;
  SelfUpdatePolicyTransition transition;
  std::uint64_t started_unix = 0;
  friend bool operator==(const MsixPolicyJournal&, const MsixPolicyJournal&) = default;
};

std::expected<InstallTransaction, RecordReadError> read_install_transaction_text(std::string_view text);
std::expected<MsixPolicyJournal, RecordReadError> read_msix_policy_journal_text(std::string_view text);

// Pretty form, no final line feed. Fails only on a path or id that is not
// UTF-8.
std::expected<std::string, RecordWriteError> write_install_transaction(const InstallTransaction& tx);
std::expected<std::string, RecordWriteError> write_msix_policy_journal(const MsixPolicyJournal& journal);

}  // namespace tvq::records
