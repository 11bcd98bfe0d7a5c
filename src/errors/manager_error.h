#pragma once
// The failure value of command bodies and domain code. Conversion into the
// record the front end receives happens in one place (command_error.h).

#include <cstdint>
#include <string>

#include "codex-mac-engine/src/error.h"
#include "src/errors/operation_lock_error.h"

namespace tvq::errors {

struct ManagerError {
  enum class Kind : std::uint8_t { UnsupportedPlatform, Engine, StaleExpectation, OperationBusy, Internal };

  Kind kind;
  std::string text;  // empty for UnsupportedPlatform

  static ManagerError unsupported_platform();
  // An English text of an install engine; shown with the engine prefix.
  static ManagerError engine(std::string text);
  static ManagerError stale_expectation(std::string text);
  static ManagerError operation_busy(std::string text);
  static ManagerError internal(std::string text);

  // The macOS engine's failures are engine errors with its display text.
  static ManagerError from_mac_engine_error(const mac_engine::MacEngineError& error);

  // Every lock failure surfaces as operation_busy with the lock's own text.
  static ManagerError from_lock_error(const OperationLockError& error);

  std::string display() const;

  bool operator==(const ManagerError&) const = default;
};

}  // namespace tvq::errors
