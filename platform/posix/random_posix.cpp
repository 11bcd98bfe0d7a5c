/*
 * Fills the caller's buffer with random bytes from the kernel, or returns the system's error text.
 */
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace tvq::platform {

std::expected<void, std::string> system_random(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes per call.
  std::size_t done = 0;
  while (done < out.size()) {
    // A request for 600 bytes is served as 256, 256 and 88; an empty one makes no call.
    const std::size_t chunk = std::min<std::size_t>(256, out.size() - done);
    if (::getentropy(out.data() + done, chunk) != 0) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
    done += chunk;
  }
  return {};
}

}  // namespace tvq::platform
