#pragma once
// The one place where error codes are chosen for the front end.

#include <string_view>

#include "records/error_record.h"
#include "src/errors/manager_error.h"

namespace tvq::errors {

// Codes outside the engine classification.
inline constexpr std::string_view code_unsupported_platform = "unsupported_platform";
inline constexpr std::string_view code_stale_expectation = "stale_expectation";
inline constexpr std::string_view code_operation_busy = "operation_busy";
inline constexpr std::string_view code_internal_error = "internal_error";

// Engine failures are coded by classifying the engine's own text; the
// message is always the error's display text (invalid UTF-8 repaired).
records::CommandError from_manager_error(const ManagerError& error);

}  // namespace tvq::errors
