#pragma once
// Runs again the after-steps of an install, update or uninstall that failed
// (the outcome's recovery actions), in one fixed order and each at most
// once: record_provenance, clear_provenance, cleanup_metadata and, when
// allowed, purge_user_data. Each failure is reported inside the outcome;
// only a request with nothing to do fails. Log target
// zorv_tessarin_lib::app::win_update.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/outcome_records.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view ancillary_nothing_to_do =
    "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / cleanup_metadata / purge_user_data）";

struct AncillaryRetryResult {
  records::OperationOutcome outcome;
  std::string message;
};

std::string write_ancillary_retry_result(const AncillaryRetryResult& result);

// What a retry answers before any step ran: primaryOk, appState "unknown",
// the request's path, both after-steps not applicable.
records::OperationOutcome ancillary_retry_start(const std::optional<std::string>& path);

// The clear step every platform shares: with a path, drops the records of
// exactly that path, without one those whose path is gone; then saves. The
// step's message is appended to `messages`.
void retry_clear_provenance(const std::optional<std::string>& path, records::OperationOutcome& outcome,
                            std::vector<std::string>& messages);

// `path` is the path the failed operation reported; it only chooses which
// provenance records are dropped and is echoed in the outcome.
std::expected<AncillaryRetryResult, errors::ManagerError> retry_windows_ancillary(
    const WindowsUpdateContext& context, const std::vector<std::string>& actions,
    const std::optional<std::string>& path, bool purge_allowed);

}  // namespace tvq::app
