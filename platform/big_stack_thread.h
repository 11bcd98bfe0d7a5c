#pragma once
// Runs work on a thread with a stack of a given size and waits for it.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tvq::platform {

// The thread's start failing is the error; `work` itself runs to its end.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> work);

}  // namespace tvq::platform
