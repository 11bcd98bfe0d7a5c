/*
 * Derives an error kind from free text by searching a lower-cased copy for fixed phrases and a
 * curl exit code. classify_error tries its rows from top to bottom and returns at the first match,
 * so the order of the rows is part of the result. When nothing matches, the answer is the general
 * engine error.
 */
#include "src/errors/error_kind.h"

#include <array>
#include <charconv>
#include <initializer_list>
#include <string>

namespace tvq::errors {
namespace {

// Lower-casing as Unicode does it. The phrases are ASCII and Chinese, so
// only the mappings that land in ASCII can change a match: ASCII letters,
// KELVIN SIGN (to "k") and capital I with dot (to "i" and a combining dot).
std::string lower_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

// The text has been lower-cased but the phrases are compared as written, so a phrase with a
// capital ASCII letter could never match.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// A code outside the table gives nullopt, not a general kind, so that classify_error can go on to
// its remaining phrases.
std::optional<ErrorKind> kind_of_curl_exit(std::int32_t code) {
  switch (code) {
    case 5: case 6: case 7: case 35: case 52: case 53: case 54: case 55: case 56:
    case 58: case 59: case 60: case 67: case 77: case 80: case 82: case 83: case 91:
      return ErrorKind::Network;
    case 22: case 63:
      return ErrorKind::Artifact;
    case 23:
      return ErrorKind::DiskWrite;
    case 28:
      return ErrorKind::Timeout;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view error_kind_code(ErrorKind kind) {
  // Indexed by the enum's numeric value, so the order must follow ErrorKind exactly; a new kind
  // needs its name at the same position. A value past the end falls back to "engine_error".
  static constexpr std::array<std::string_view, 11> codes{
      "network",   "timeout",  "disk_space",   "disk_write", "permission",  "signature",
      "artifact",  "incompatible", "install",  "cancelled",  "engine_error"};
  const auto index = static_cast<std::size_t>(kind);
  return index < codes.size() ? codes[index] : "engine_error";
}

std::optional<std::int32_t> parse_exit_code(std::string_view text) {
  // Searches from the end: "exit=7, retry exit=28" gives 28. If the last "exit=" has no digits,
  // the result is nullopt even when an earlier one had some.
  const std::size_t at = text.rfind("exit=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + 5;
  std::size_t end = begin;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // A sign isn't a digit, so "exit=-1" ends here.
  if (end == begin) return std::nullopt;
  std::int32_t value = 0;
  const auto result = std::from_chars(text.data() + begin, text.data() + end, value);
  // Digits too large for 32 bits, such as 2147483648, give nullopt and not a clipped number.
  if (result.ec != std::errc() || result.ptr != text.data() + end) return std::nullopt;
  return value;
}

ErrorKind classify_error(std::string_view text) {
  const std::string lower = lower_for_matching(text);
  // Comes first, so a cancelled download whose text also holds an exit code or a network phrase
  // still counts as cancelled.
  if (contains_any(lower, {"download cancelled", "cancelled"})) return ErrorKind::Cancelled;
  if (contains_any(lower, {"no space left", "not enough space", "enospc", "disk is full",
                           "磁盘空间"})) {
    return ErrorKind::DiskSpace;
  }
  // "operation was canceled by the user", with one l, doesn't match the "cancelled" row above and
  // so arrives here. This row also precedes the install phrases: "add-appxpackage: access is
  // denied" is a permission error.
  if (contains_any(lower, {"access is denied", "permission denied", "operation not permitted",
                           "administrator approval is required",
                           "operation was canceled by the user", "eacces", "拒绝访问"})) {
    return ErrorKind::Permission;
  }
  if (contains_any(lower, {"authenticode", "codesign", "teamidentifier", "signature verification",
                           "gatekeeper", "is not openai", "eddsa"})) {
    return ErrorKind::Signature;
  }
  if (contains_any(lower, {"capability probe", "sideload policy", "developer mode"})) {
    return ErrorKind::Incompatible;
  }
  // A known code outranks the phrases below: "write error, exit=28" is a timeout. With "write
  // error, exit=1" the code is unknown and the later phrase makes it a disk write error.
  if (auto code = parse_exit_code(lower)) {
    if (auto kind = kind_of_curl_exit(*code)) return *kind;
  }
  if (contains_any(lower, {"could not resolve", "failed to connect", "connection refused",
                           "connection reset", "network is unreachable", "empty reply",
                           "schannel", "ssl/tls"})) {
    return ErrorKind::Network;
  }
  if (contains_any(lower, {"timed out", "timeout", "stalled", "exceeded total deadline"})) {
    return ErrorKind::Timeout;
  }
  if (contains_any(lower, {"failure writing output", "write error"})) return ErrorKind::DiskWrite;
  if (contains_any(lower, {"add-appxpackage", "binarydelta", "install error", "install failed",
                           "rollback failed"})) {
    return ErrorKind::Install;
  }
  // Broad words such as "manifest" wait until the more specific causes have been tried, so
  // "manifest request timed out" remains a timeout.
  if (contains_any(lower, {"manifest", "checksum", "hash mismatch", "parse appcast",
                           "no usable items", "invalid line"})) {
    return ErrorKind::Artifact;
  }
  return ErrorKind::EngineError;
}

}  // namespace tvq::errors
