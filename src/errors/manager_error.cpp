/*
 * Builds the manager's errors and produces their display text. Each factory sets the kind that
 * later selects the front end's code, and stores the text without decoration.
 */
#include "src/errors/manager_error.h"

#include <fmt/format.h>

namespace tvq::errors {

ManagerError ManagerError::unsupported_platform() { return {Kind::UnsupportedPlatform, {}}; }
ManagerError ManagerError::engine(std::string text) { return {Kind::Engine, std::move(text)}; }

// Only the display text is kept from the mac error, so its front-end code comes from classifying
// that text.
ManagerError ManagerError::from_mac_engine_error(const mac_engine::MacEngineError& error) {
  return engine(error.display());
}
ManagerError ManagerError::stale_expectation(std::string text) {
  return {Kind::StaleExpectation, std::move(text)};
}
ManagerError ManagerError::operation_busy(std::string text) {
  return {Kind::OperationBusy, std::move(text)};
}
ManagerError ManagerError::internal(std::string text) { return {Kind::Internal, std::move(text)}; }

// Every lock error becomes OperationBusy, whatever its own kind; the differences survive only in
// the text.
ManagerError ManagerError::from_lock_error(const OperationLockError& error) {
  return operation_busy(error.display());
}

std::string ManagerError::display() const {
  switch (kind) {
    case Kind::UnsupportedPlatform:
      return "the current platform is not supported yet";
    case Kind::Engine:
      // The prefix is added on display only, leaving the stored text as the engine gave it for
      // classification.
      return fmt::format("update engine error: {}", text);
    case Kind::StaleExpectation:
    case Kind::OperationBusy:
    case Kind::Internal:
      return text;
  }
  return text;
}

}  // namespace tvq::errors
