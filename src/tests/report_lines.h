#pragma once
// What a started test program wrote to its report file: its lines, waited
// for until there are enough of them.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/sandbox.h"

namespace tvq::test {

// The file's lines once it holds `count` of them, or what it holds when
// `bound` has passed (a missing file holds none).
inline std::vector<std::string> report_lines(const std::filesystem::path& file, std::size_t count,
                                             std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < give_up) {
    lines.clear();
    std::istringstream in(std::filesystem::exists(file) ? testing::read_file(file) : std::string());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

// How the test program reports each argument: its bytes in lower-case hex.
inline std::string hex_line(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

}  // namespace tvq::test
