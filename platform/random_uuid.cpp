#include "platform/random_uuid.h"

#include <array>
#include <cstdint>
#include <random>

#include "platform/random.h"

namespace tvq::platform {

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (!system_random(bytes)) {
    // The system source failing is next to impossible; the library's device
    // is the same source on both platforms we build for.
    thread_local std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace tvq::platform
