/*
 * Makes the text token that names one operation from a process id, two clock readings and a
 * counter, and cuts tokens short for display. The counter is the only state kept here and is
 * atomic, so callers need no lock.
 */
#include "src/app/core/operation_token.h"

#include <atomic>

#include <fmt/format.h>

namespace tvq::app {
namespace {

std::atomic<std::uint64_t> token_counter{0};

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch());
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

UnixNanos unix_nanos(std::chrono::system_clock::time_point at) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  return nanos.count() < 0 ? 0 : static_cast<UnixNanos>(nanos.count());
}

std::uint64_t next_token_counter() { return token_counter.fetch_add(1) + 1; }

std::string make_operation_token(std::uint32_t process_id, UnixNanos nanos,
                                 std::uint64_t started_unix, std::uint64_t counter) {
  const auto high = static_cast<std::uint64_t>(nanos >> 64);
  const auto low = static_cast<std::uint64_t>(nanos) ^ started_unix;
  // The low half is padded to 16 digits only behind a non-zero high half, where dropped zeros
  // would blur the boundary: high 1 and low 0xab give 100000000000000ab, high 0 gives just ab.
  const std::string middle =
      high == 0 ? fmt::format("{:x}", low) : fmt::format("{:x}{:016x}", high, low);
  return fmt::format("{:x}-{}-{:x}", process_id, middle, counter);
}

std::string_view token_prefix(std::string_view token) {
  if (token.size() > 8 && (static_cast<unsigned char>(token[8]) & 0xc0) != 0x80) {
    return token.substr(0, 8);
  }
  return token;
}

}  // namespace tvq::app
