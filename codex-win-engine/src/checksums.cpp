/*
 * Reads checksum lists line by line and picks the digest of one package from them. The pick parses
 * the whole text first, so one malformed line fails it even when the wanted entry is fine. It then
 * demands exactly one matching name, because a guess between several could approve the wrong file.
 */
#include "codex-win-engine/src/checksums.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "logging/log.h"

namespace tvq::win_engine {
namespace {

constexpr std::string_view checksums_log = "codex_win_engine::checksums";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes either letter case; parse_checksums lowers the digest when it stores it, so digests can be
// compared as plain text.
bool is_sha256_text(std::string_view word) {
  if (word.size() != 64) return false;
  for (const char c : word) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

// "<moniker>.msix" as the name's last component.
bool names_package(std::string_view file_name, std::string_view moniker) {
  // Both separators count, so "dist\app.msix" and "dist/app.msix" both give "app.msix".
  const auto slash = file_name.find_last_of("/\\");
  const std::string_view last = common::trim_unicode(slash == std::string_view::npos ? file_name
                                                                                     : file_name.substr(slash + 1));
  constexpr std::string_view extension = ".msix";
  // Keeps the subtraction below from wrapping round for names shorter than ".msix".
  if (last.size() < extension.size()) return false;
  const std::string_view stem = last.substr(0, last.size() - extension.size());
  // The whole stem must match: "app-1.msix" is not a match for the moniker "app".
  return ascii_iequals(last.substr(stem.size()), extension) && ascii_iequals(stem, moniker);
}

}  // namespace

std::expected<std::vector<ChecksumEntry>, WinEngineError> parse_checksums(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the number in an error is the line's place in
    // the text.
    ++line_number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = common::trim_unicode(line);
    if (line.empty() || line.front() == '#') continue;
    const auto words = common::split_unicode_whitespace(line);
    if (words.size() < 2) {
      return std::unexpected(WinEngineError::checksums(fmt::format("line {} missing file name", line_number)));
    }
    if (!is_sha256_text(words[0])) {
      return std::unexpected(WinEngineError::checksums(fmt::format("line {} has invalid sha256", line_number)));
    }
    // The asterisk is the binary-mode mark that sha256sum puts before a name.
    std::string_view name = words[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    entries.push_back({common::ascii_lower(words[0]), std::string(name)});
  }
  return entries;
}

std::expected<std::string, WinEngineError> select_msix_checksum(std::string_view text, std::string_view moniker) {
  auto entries = parse_checksums(text);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Points into entries, which must stay unchanged until the digest is returned. Two matching
  // lines are refused even if their digests agree.
  const ChecksumEntry* match = nullptr;
  std::size_t matches = 0;
  for (const auto& entry : *entries) {
    if (!names_package(entry.file_name, moniker)) continue;
    match = &entry;
    ++matches;
  }
  if (matches == 1) return match->sha256;
  if (matches == 0) {
    TVQ_ERROR(checksums_log, "checksums has no matching MSIX moniker={}", moniker);
    return std::unexpected(
        WinEngineError::checksums(fmt::format("checksums has no .msix entry matching moniker {}", moniker)));
  }
  TVQ_ERROR(checksums_log, "checksums has multiple matching MSIX entries moniker={}", moniker);
  return std::unexpected(
      WinEngineError::checksums(fmt::format("checksums has multiple .msix entries matching moniker {}", moniker)));
}

}  // namespace tvq::win_engine
