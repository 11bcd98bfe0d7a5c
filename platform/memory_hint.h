#pragma once
// Hints about how the system should back large buffers.

#include <cstddef>

namespace tvq::platform {

// Asks for huge pages behind the whole 2 MiB pages inside a large buffer
// that is about to be filled. On a virtual machine a first touch of each
// small page can cost tens of microseconds, so filling a fresh 30 MiB buffer
// otherwise spends more time in page faults than in the work. A hint only:
// the buffer behaves the same where the system ignores it.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace tvq::platform
