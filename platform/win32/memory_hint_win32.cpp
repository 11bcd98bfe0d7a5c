#include "platform/memory_hint.h"

namespace tvq::platform {

// Large pages on Windows need the lock-memory privilege, which a user's
// program does not hold; the system's own sizing stands.
void prefer_huge_pages(void*, std::size_t) noexcept {}

}  // namespace tvq::platform
