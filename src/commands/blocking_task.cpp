#include "src/commands/blocking_task.h"

#include <stdexcept>

namespace tvq::commands {

std::string join_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "task failed";
  }
}

}  // namespace tvq::commands
