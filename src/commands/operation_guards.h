#pragma once
// How commands use the operation lock: short guarded operations, tokens for
// the page, destructive leases that always end what they claimed, and the
// busy refusals of the configuration, routing and skin commands.

#include <expected>
#include <optional>
#include <string>

#include "records/error_record.h"
#include "src/app/oplock.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

using records::CommandError;

// Begins a non-detached operation of `kind`; the guard ends it when it goes.
std::expected<app::OperationGuard, CommandError> acquire_operation_guard(
    const state::ManagerState& state, app::OperationKind kind);

// Refuses with operation_busy while this process runs any operation.
std::expected<void, CommandError> ensure_no_install_running(const state::ManagerState& state);

// Refuses with engine_error while this process runs any operation.
std::expected<void, CommandError> ensure_no_operation_running(const state::ManagerState& state);

}  // namespace tvq::commands
