/*
 * Turns the two recovery journals into JSON text and back. Reading is driven by the schema tables,
 * while writing spells out each member by hand in the same order, so a renamed or added member has
 * to be changed in both places. Paths and ids pass through as Unchecked text in both directions. A
 * write collects its failures in a flag and decides at the end whether the caller gets the text or
 * an error.
 */
#include "records/journal_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct EnumSchema<InstallTransactionKind> {
  // The texts follow the order of the enumerators: index 0 is MacosSwap and index 1 is
  // WindowsPortable. JsonTextReader::read_enum answers with such an index, so swapping two texts
  // would silently swap their meaning.
  static constexpr std::array<std::string_view, 2> texts = {"macos-swap", "windows-portable"};
};

template <>
struct EnumSchema<InstallTransactionStep> {
  // Same order as InstallTransactionStep, for example index 3 is RollingBack and "rolling-back". A
  // new step needs its text at the same position and a larger array size; a text left out would
  // leave an empty one at the end.
  static constexpr std::array<std::string_view, 7> texts = {
      "prepared", "old-moved", "new-installed", "rolling-back", "completed", "rolled-back", "needs-manual"};
};

// The text as written; it becomes a path only in the program, after its
// check, through the platform's path text rules.
template <class Names>
void read_field(JsonTextReader& r, Unchecked<Names>& out) {
  // Unchecked gives no way to change its text in place, so the string is read into a local and
  // then moved into a new wrapper.
  std::string text;
  r.read_string(text);
  out = Unchecked<Names>(std::move(text));
}

template <class Names>
void read_field(const nlohmann::json& v, Unchecked<Names>& out) {
  std::string text;
  // Leaves the type check to the string overload, so a value that is no string is treated as it is
  // for a plain string field.
  read_field(v, text);
  out = Unchecked<Names>(std::move(text));
}

// A name of the file system that is no UTF-8 text fails the whole write,
// never writes bad JSON.
template <class Names>
void write_unchecked(JsonWriter& w, std::string_view key, const Unchecked<Names>& value, bool& failed) {
  // The key goes out before the check, and a null stands in for a bad value, so the object keeps
  // its shape while the remaining members are written.
  w.key(key);
  if (is_valid_utf8(value.unchecked())) {
    w.string_value(value.unchecked());
  } else {
    // The flag is set here and not cleared, so one bad text among several is enough to refuse the
    // result.
    failed = true;
    w.null_value();
  }
}

template <>
struct RecordSchema<SelfUpdatePolicyTransition> {
  using T = SelfUpdatePolicyTransition;
  static constexpr std::string_view name = "struct SelfUpdatePolicyTransition";
  static constexpr std::array fields = {
      field<&T::previous_disabled>("previousDisabled", ReadRule::required),
      field<&T::requested_disabled>("requestedDisabled", ReadRule::required),
  };
};

template <>
struct RecordSchema<InstallTransaction> {
  using T = InstallTransaction;
  static constexpr std::string_view name = "struct InstallTransaction";
  static constexpr std::array fields = {
      field<&T::schema_version>("schemaVersion", ReadRule::default_value),
      field<&T::id>("id", ReadRule::required),
      field<&T::kind>("kind", ReadRule::required),
      field<&T::step>("step", ReadRule::required),
      field<&T::install_path>("installPath", ReadRule::required),
      field<&T::new_path>("newPath", ReadRule::required),
      field<&T::backup_path>("backupPath", ReadRule::required),
      field<&T::had_previous>("hadPrevious", ReadRule::required),
      field<&T::was_running>("wasRunning", ReadRule::optional_default_absent),
      field<&T::self_update_policy>("selfUpdatePolicy", ReadRule::optional_default_absent),
      field<&T::started_unix>("startedUnix", ReadRule::required),
      field<&T::updated_unix>("updatedUnix", ReadRule::required),
      field<&T::notes>("notes", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<MsixPolicyJournal> {
  using T = MsixPolicyJournal;
  static constexpr std::string_view name = "struct MsixPolicyJournal";
  // The schema version is required here, whereas InstallTransaction marks it default_value.
  static constexpr std::array fields = {
      field<&T::schema_version>("schemaVersion", ReadRule::required),
      field<&T::id>("id", ReadRule::required),
      field<&T::target_package_full_name>("targetPackageFullName", ReadRule::required),
      field<&T::transition>("transition", ReadRule::required),
      field<&T::started_unix>("startedUnix", ReadRule::required),
  };
};

std::string_view install_transaction_kind_text(InstallTransactionKind kind) { return enum_text(kind); }
std::string_view install_transaction_step_text(InstallTransactionStep step) { return enum_text(step); }

std::expected<InstallTransaction, RecordReadError> read_install_transaction_text(std::string_view text) {
  return read_record_text<InstallTransaction>(text);
}

std::expected<MsixPolicyJournal, RecordReadError> read_msix_policy_journal_text(std::string_view text) {
  return read_record_text<MsixPolicyJournal>(text);
}

namespace {

// Writes the object alone; the caller must have written its key just before.
void write_transition(JsonWriter& w, const SelfUpdatePolicyTransition& t) {
  w.begin_object();
  w.member("previousDisabled", t.previous_disabled);
  w.member("requestedDisabled", t.requested_disabled);
  w.end_object();
}

}  // namespace

std::expected<std::string, RecordWriteError> write_install_transaction(const InstallTransaction& tx) {
  std::string out;
  out.reserve(512);
  JsonWriter w(out, JsonStyle::pretty);
  bool failed = false;
  w.begin_object();
  w.member("schemaVersion", tx.schema_version);
  write_unchecked(w, "id", tx.id, failed);
  w.member("kind", enum_text(tx.kind));
  w.member("step", enum_text(tx.step));
  write_unchecked(w, "installPath", tx.install_path, failed);
  write_unchecked(w, "newPath", tx.new_path, failed);
  write_unchecked(w, "backupPath", tx.backup_path, failed);
  w.member("hadPrevious", tx.had_previous);
  w.key("wasRunning");
  // Tests whether a value is present, not what it is: a stored false is written as false, and only
  // an empty optional becomes null.
  if (tx.was_running) {
    w.bool_value(*tx.was_running);
  } else {
    w.null_value();
  }
  w.key("selfUpdatePolicy");
  if (tx.self_update_policy) {
    write_transition(w, *tx.self_update_policy);
  } else {
    w.null_value();
  }
  w.member("startedUnix", tx.started_unix);
  w.member("updatedUnix", tx.updated_unix);
  w.key("notes");
  w.begin_array();
  for (const auto& note : tx.notes) w.string_value(note);
  w.end_array();
  w.end_object();
  // The text built so far is dropped on failure, so a caller never receives a journal in which a
  // null replaced a path.
  if (failed || w.failed()) return std::unexpected(RecordWriteError{std::string(invalid_path_message)});
  return out;
}

std::expected<std::string, RecordWriteError> write_msix_policy_journal(const MsixPolicyJournal& journal) {
  std::string out;
  // A starting capacity to spare regrowth, not a limit on the length.
  out.reserve(256);
  JsonWriter w(out, JsonStyle::pretty);
  bool failed = false;
  w.begin_object();
  w.member("schemaVersion", journal.schema_version);
  write_unchecked(w, "id", journal.id, failed);
  w.member("targetPackageFullName", journal.target_package_full_name);
  w.key("transition");
  write_transition(w, journal.transition);
  w.member("startedUnix", journal.started_unix);
  w.end_object();
  if (failed) return std::unexpected(RecordWriteError{std::string(invalid_path_message)});
  return out;
}

}  // namespace tvq::records
