#pragma once
// The operating system's random source.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tvq::platform {

// Fills `out` with bytes from the system's cryptographic random source.
std::expected<void, std::string> system_random(std::span<std::uint8_t> out);

}  // namespace tvq::platform
