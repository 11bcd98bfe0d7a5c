#pragma once
// The operation lock's failure value. Its display texts reach the user
// unchanged through the command error record.

#include <cstdint>
#include <string>

namespace tvq::errors {

struct OperationLockError {
  enum class Kind : std::uint8_t { BusySameProcess, BusyOtherProcess, InvalidToken, Io };

  Kind kind;
  // BusySameProcess: the active operation's kind text; Io: the cause.
  std::string text;

  static OperationLockError busy_same_process(std::string kind_text);
  static OperationLockError busy_other_process();
  static OperationLockError invalid_token();
  static OperationLockError io(std::string cause);

  std::string display() const;
};

}  // namespace tvq::errors
