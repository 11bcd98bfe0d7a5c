/*
 * Fills 16 bytes from std::random_device, four per draw, overwrites the version and variant bits
 * and cuts the hex text into 8-4-4-4-12 groups.
 */
#include "src/app/random_uuid.h"

#include <array>
#include <cstdint>
#include <random>

#include "src/app/name_text.h"

namespace tvq::app {

std::string random_uuid_v4() {
  thread_local std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // The high nibble becomes 4, the low one stays random: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex;
  hex_encode_lower(bytes, hex);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace tvq::app
