/*
 * Parses a version text from the right, cutting off the build part and then the pre-release before
 * it reads the three core numbers, and orders two parsed versions. The comparison relies on what
 * the parser refuses, above all leading zeros in numeric identifiers, so a SemVer filled in by
 * hand must keep to the same rules.
 */
#include "src/app/core/semver.h"

#include <algorithm>
#include <charconv>

namespace tvq::app {
namespace {

bool semver_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses signs, leading zeros and values beyond 64 bits: "0" is fine, "01" and
// "18446744073709551616" are not.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!semver_all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "a..b" yields three and "" yields one; the callers refuse the empty ones.
// The views point into the given text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The "+" is cut first because build metadata may hold a "-": "1.2.3+a-b" has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    for (const auto part : split_dots(version.build)) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split_dots(text.substr(dash + 1))) {
      // An identifier made of digits must also pass as a number, so "1.2.3-01" fails while
      // "1.2.3-0a" is accepted.
      if (!identifier_chars(part) || (semver_all_digits(part) && !number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true sorts above false, so the version without a pre-release is the greater, and two without
    // one are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = semver_all_digits(x);
    const bool y_number = semver_all_digits(y);
    if (x_number && y_number) {
      // More digits mean a larger number here: "10" comes after "9", where a comparison by bytes
      // would put it before.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_number != y_number) {
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // The shared identifiers are equal, so the longer list is the greater: "alpha" sorts before
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tvq::app
