#pragma once
// Operation tokens: "<pid>-<nanoseconds ^ start seconds>-<counter>" in
// lower-case hexadecimal, and the short form that log lines show.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvq::app {

using UnixNanos = unsigned __int128;

// Seconds / nanoseconds since the Unix epoch; 0 for a clock before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);
UnixNanos unix_nanos(std::chrono::system_clock::time_point at);

// The next value of the process-wide token counter; the first is 1.
std::uint64_t next_token_counter();

// The low 64 bits of `nanos` are exclusive-or-ed with `started_unix`; the
// high bits stay as they are.
std::string make_operation_token(std::uint32_t process_id, UnixNanos nanos,
                                 std::uint64_t started_unix, std::uint64_t counter);

// The first 8 bytes when the token is longer and its 9th byte starts a
// UTF-8 character; otherwise the whole token.
std::string_view token_prefix(std::string_view token);

}  // namespace tvq::app
