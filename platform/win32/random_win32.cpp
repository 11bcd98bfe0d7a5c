/*
 * Fills the caller's buffer from the system's preferred random generator piece by piece, returning
 * an error at the first failing call.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <algorithm>

#include "platform/random.h"

namespace tvq::platform {

std::expected<void, std::string> system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a 32-bit length, so 2.5 MiB goes in three calls.
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(1u << 20, out.size() - done));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return std::unexpected(
          fmt::format("BCryptGenRandom status=0x{:08X}", static_cast<unsigned long>(status)));
    }
    done += chunk;
  }
  return {};
}

}  // namespace tvq::platform
