/*
 * Writes operation outcomes and download progress as JSON. The overloads that take a JsonWriter
 * add to a document already begun, so that an outcome can sit inside a larger report, while those
 * that return a string make a document of their own around the same writing code.
 */
#include "records/outcome_records.h"

namespace tvq::records {
namespace {

void write_status(JsonWriter& w, const AncillaryStatus& status) {
  w.begin_object();
  w.member("state", status.state);
  w.member("detail", status.detail);
  w.end_object();
}

}  // namespace

void write_operation_outcome(JsonWriter& w, const OperationOutcome& o) {
  w.begin_object();
  w.member("primaryOk", o.primary_ok);
  w.member("appState", o.app_state);
  w.member("installClass", o.install_class);
  w.member("path", o.path);
  w.key("provenance");
  write_status(w, o.provenance);
  w.key("cleanup");
  write_status(w, o.cleanup);
  w.member("warnings", o.warnings);
  w.member("recoveryActions", o.recovery_actions);
  w.end_object();
}

std::string write_operation_outcome(const OperationOutcome& outcome) {
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  write_operation_outcome(w, outcome);
  return out;
}

void write_outcome_member(JsonWriter& w, const OperationOutcome& outcome) {
  w.key("outcome");
  write_operation_outcome(w, outcome);
}

void write_outcome_member(JsonWriter& w, const std::optional<OperationOutcome>& outcome) {
  // Dereferencing picks the overload for a plain outcome, which writes the key itself. The key
  // below must therefore be written only on the empty path, or it would appear twice.
  if (outcome) return write_outcome_member(w, *outcome);
  w.key("outcome");
  w.null_value();
}

std::string write_download_progress(const DownloadProgress& progress) {
  std::string out;
  out.reserve(96);
  JsonWriter w(out);
  write_operation_progress(w, progress);
  return out;
}

// The progress keys are repeated here because write_operation_progress opens and closes its own
// object, while `operationId` has to sit beside them on the same level. A new progress member must
// be added in both places.
std::string write_download_progress_event(const DownloadProgressEvent& event) {
  std::string out;
  out.reserve(160);
  JsonWriter w(out);
  w.begin_object();
  w.member("downloaded", event.progress.downloaded);
  w.member("total", event.progress.total);
  w.member("source", event.progress.source);
  w.member("operationId", event.operation_id);
  w.end_object();
  return out;
}

}  // namespace tvq::records
