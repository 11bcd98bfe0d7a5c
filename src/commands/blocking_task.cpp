/*
 * Marks the current thread while it runs a blocking task and turns a task's exception into text.
 */
#include "src/commands/blocking_task.h"

#include <stdexcept>
#include <utility>

namespace tvq::commands {
namespace {
thread_local bool running_blocking_task = false;
}  // namespace

bool in_blocking_task() { return running_blocking_task; }

namespace detail {
// Saves the earlier value, so a nested scope restores true when it ends.
BlockingTaskScope::BlockingTaskScope() : outer_(std::exchange(running_blocking_task, true)) {}
BlockingTaskScope::~BlockingTaskScope() { running_blocking_task = outer_; }
}  // namespace detail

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
