#pragma once
// Semantic versions ("1.2.3", "1.2.3-beta.1", "1.2.3+build") and their
// precedence; build metadata is kept but never compared.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::app {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;
};

// Nothing when the text is not a semantic version (no leading "v", no
// leading zeros, no surrounding blanks).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: a pre-release sorts before its release; identifiers compare
// numerically when both are numbers, numbers before words, words by bytes.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tvq::app
