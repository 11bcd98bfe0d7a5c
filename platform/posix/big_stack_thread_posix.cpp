/*
 * Runs one piece of work on a new thread with the requested stack size and returns once it has
 * finished.
 */
#include <pthread.h>

#include <cstring>

#include "platform/big_stack_thread.h"

namespace tvq::platform {
namespace {

void* run_work(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> work) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(std::string(std::strerror(error)));
  }
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // The pthread calls return their error instead of setting errno. A refused stack size skips the
  // creation, yet the attributes are still destroyed.
  if (error == 0) error = pthread_create(&thread, &attributes, run_work, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  // The thread reaches `work` through its address, so this frame must outlive it.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tvq::platform
