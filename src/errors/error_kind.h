#pragma once
// Sorts the free English texts of the install engines into the codes the
// front end translates (a network failure, a full disk, a bad signature...).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvq::errors {

enum class ErrorKind : std::uint8_t {
  Network = 0,
  Timeout = 1,
  DiskSpace = 2,
  DiskWrite = 3,
  Permission = 4,
  Signature = 5,
  Artifact = 6,
  Incompatible = 7,
  Install = 8,
  Cancelled = 9,
  EngineError = 10,
};

// "network", "timeout", ... "engine_error".
std::string_view error_kind_code(ErrorKind kind);

// The first matching row of fixed phrases decides; a curl exit code
// ("exit=N", the last one) is consulted after the cancel, disk-space,
// permission, signature and capability phrases.
ErrorKind classify_error(std::string_view text);

// The digits after the last "exit=", as a signed 32-bit number.
std::optional<std::int32_t> parse_exit_code(std::string_view text);

}  // namespace tvq::errors
