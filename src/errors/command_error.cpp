/*
 * Turns a ManagerError into the record sent to the front end, a stable code plus a readable
 * message.
 */
#include "src/errors/command_error.h"

#include "common/utf8.h"
#include "src/errors/error_kind.h"

namespace tvq::errors {

records::CommandError from_manager_error(const ManagerError& error) {
  std::string_view code;
  switch (error.kind) {
    case ManagerError::Kind::UnsupportedPlatform:
      code = code_unsupported_platform;
      break;
    case ManagerError::Kind::Engine:
      // Classifies the raw text, without the prefix that display() adds. For example, "curl
      // failed, exit=28" gets the code "timeout", while the message reads "update engine error:
      // curl failed, exit=28".
      code = error_kind_code(classify_error(error.text));
      break;
    case ManagerError::Kind::StaleExpectation:
      code = code_stale_expectation;
      break;
    case ManagerError::Kind::OperationBusy:
      code = code_operation_busy;
      break;
    case ManagerError::Kind::Internal:
      code = code_internal_error;
      break;
  }
  // Messages can carry paths and system texts; the record must stay UTF-8.
  return {std::string(code), common::utf8_lossy(error.display())};
}

}  // namespace tvq::errors
