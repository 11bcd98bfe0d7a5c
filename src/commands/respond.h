#pragma once
// Turning a command's outcome into its one answer: a success value becomes
// its compact JSON text (a writer that fails rejects with its text as a JSON
// string), a ManagerError becomes the error record, a plain-text failure a
// JSON string.
//
// A result type is answerable when `write_result` has an overload for it;
// domains add theirs beside their records.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/shell/window_mode.h"
#include "src/commands/command_call.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

using WriteOutcome = std::expected<std::string, std::string>;

WriteOutcome write_result(bool value);
WriteOutcome write_result(const std::string& text);
WriteOutcome write_result(const std::optional<std::string>& text);
WriteOutcome write_result(const std::vector<std::string>& texts);
// {"mode","width","height"}; a width or height that is not finite is null.
WriteOutcome write_result(const app::WindowModeState& state);

void reject_manager_error(ResponseChannel& response, const errors::ManagerError& error);

// Success without a value answers the JSON text null.
inline void respond_with(ResponseChannel& response, std::expected<void, errors::ManagerError> outcome) {
  if (!outcome) return reject_manager_error(response, outcome.error());
  response.resolve("null");
}
inline void respond_with(ResponseChannel& response, std::expected<void, std::string> outcome) {
  if (!outcome) return response.reject_text(outcome.error());
  response.resolve("null");
}

template <class T>
void respond_value(ResponseChannel& response, const T& value) {
  auto written = write_result(value);
  if (!written) return response.reject_text(written.error());
  response.resolve(std::move(*written));
}

template <class T>
void respond_with(ResponseChannel& response, const std::expected<T, errors::ManagerError>& outcome) {
  if (!outcome) return reject_manager_error(response, outcome.error());
  respond_value(response, *outcome);
}
template <class T>
void respond_with(ResponseChannel& response, const std::expected<T, std::string>& outcome) {
  if (!outcome) return response.reject_text(outcome.error());
  respond_value(response, *outcome);
}

}  // namespace tvq::commands
