/*
 * Builds the fixed file contents that download tests fetch and compare, and matches a request to
 * the test that made it by the tag in its query.
 */
#include "testing/download_server.h"

#include <cstdint>

namespace tvq::testing {
namespace {

// A xorshift generator with a fixed nonzero seed, so separate processes build identical bytes; a
// zero state would stay zero.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

std::string exactly_eight_mib() {
  std::string body = "  manifest with its blanks \r\n";
  // The opening is 29 bytes, so 8388577 fillers and two line feeds make 8388608.
  body += std::string(8388608 - body.size() - 2, 'x') + "\n\n";
  return body;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& download_fixture_files() {
  // Built once, on the first call; the reference stays valid until program exit.
  static const std::map<std::string, std::string, std::less<>> files{
      {"Codex.msix", pattern(3 * 1024 * 1024 + 17)},
      {"small.txt", "manifest text\n"},
      {"exact.txt", exactly_eight_mib()},
      {"latin1.txt", "caf\xe9\n"},
      // A skin catalogue source: its index and one preview (a PNG by its
      // first bytes).
      {"catalog/index.json",
       R"({"skins":[{"id":"dusk","name":"Dusk","version":"1","pack":"packs/dusk.codexskin",)"
       R"("sha256":"0000000000000000000000000000000000000000000000000000000000000000","preview":"card.png"}]})"},
      {"catalog/card.png", std::string("\x89PNG\r\n\x1a\n", 8) + "card"},
  };
  return files;
}

bool target_has_tag(std::string_view target, std::string_view tag) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Compares the whole value, undecoded: "t=ab" does not match tag "a".
    if (pair.starts_with("t=") && pair.substr(2) == tag) return true;
    // Without this, npos + 1 wraps to 0 and the loop never ends.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace tvq::testing
