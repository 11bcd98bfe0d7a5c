/*
 * Loads the files of the corpus folder as pairs of name and text, each with a second text from
 * to_crlf, in an order that is the same on every machine.
 */
#pragma once
// The corpus of config-shaped files (toml/tests/corpus), each also as a
// copy with CRLF line endings.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/sandbox.h"

namespace tvq::toml::test {

// Expects LF endings: "a\nb" becomes "a\r\nb", but a text that already has CRLF would come out
// with "\r\r\n".
inline std::string to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::vector<std::pair<std::string, std::string>> corpus() {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  std::vector<std::pair<std::string, std::string>> files;
  // Without the variable the list is empty, so a caller has to check for that or its loop passes
  // without testing anything.
  if (source == nullptr) return files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) / "toml/tests/corpus")) {
    const std::string name = entry.path().filename().string();
    const std::string text = tvq::testing::read_file(entry.path());
    files.emplace_back(name, text);
    // The prefix keeps the two names apart, since results are later looked up by name.
    files.emplace_back("crlf-" + name, to_crlf(text));
  }
  // A directory iterator promises no order; sorting the pairs by name makes runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tvq::toml::test
