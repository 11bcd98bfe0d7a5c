/*
 * Runs a function on a new thread with a chosen stack size and returns when it has finished.
 */
#include <windows.h>

#include <fmt/format.h>

#include "platform/big_stack_thread.h"

namespace tvq::platform {
namespace {

DWORD WINAPI run_work(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> work) {
  // The size reserves address space; pages are committed as the stack grows.
  const HANDLE thread = CreateThread(nullptr, stack_bytes, run_work, &work,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    return std::unexpected(fmt::format("CreateThread failed error={}", GetLastError()));
  }
  // The thread uses the caller's `work` by pointer, so returning earlier would leave it with a
  // destroyed function.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace tvq::platform
