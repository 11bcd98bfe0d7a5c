#pragma once
// Builds Codex application archives (app.asar) for tests: the header JSON
// in its framing and the files' bytes after it.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tvq::win_engine::testing {

inline std::string le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

struct AsarParts {
  std::string header_json;
  std::string data;          // what follows the header block
  bool short_form = false;   // header length in the first word, header at byte 4
  std::string framing = {};  // replaces the usual two framing words when set
};

// The usual layout: 4, the header block's length, then the block (framing
// words, the JSON, padding to 4 bytes), then the data.
inline std::string make_asar(const AsarParts& parts) {
  std::string block = parts.framing.empty()
                          ? le32(static_cast<std::uint32_t>(parts.header_json.size() + 4)) +
                                le32(static_cast<std::uint32_t>(parts.header_json.size()))
                          : parts.framing;
  block += parts.header_json;
  while (block.size() % 4 != 0) block.push_back('\0');
  const std::string length = le32(static_cast<std::uint32_t>(block.size()));
  return (parts.short_form ? length : le32(4) + length) + block + parts.data;
}

// An archive whose only file is package.json with `package_json` as content.
inline std::string asar_with_package_json(const std::string& package_json, const std::string& padding = "") {
  return make_asar({.header_json = fmt::format(R"({{"files":{{"package.json":{{"size":{},"offset":"{}"}}}}}})",
                                               package_json.size(), padding.size()),
                    .data = padding + package_json});
}

inline std::string package_json_text(std::string_view name, std::string_view version) {
  return fmt::format(R"({{"name":"{}","version":"{}","main":"main.js"}})", name, version);
}

}  // namespace tvq::win_engine::testing
