#include "common/pem.h"

#include <fmt/format.h>

#include "common/base64.h"

namespace tvq::common {
namespace {

constexpr std::string_view begin_mark = "-----BEGIN ";
constexpr std::string_view end_mark = "-----END ";
constexpr std::string_view dashes = "-----";
constexpr std::string_view blank = " \t\r\n";

bool only_white_space(std::string_view text) { return text.find_first_not_of(blank) == std::string_view::npos; }

// The label of a "-----BEGIN X-----" or "-----END X-----" line that starts
// at `text`; `line_end` gets the offset just after its line break.
std::optional<std::string_view> boundary_label(std::string_view text, std::string_view mark, std::size_t& line_end) {
  if (!text.starts_with(mark)) return std::nullopt;
  auto end = text.find('\n');
  line_end = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (!line.ends_with(dashes) || line.size() < mark.size() + dashes.size()) return std::nullopt;
  return line.substr(mark.size(), line.size() - mark.size() - dashes.size());
}

}  // namespace

std::expected<PemBlock, std::string> read_single_pem_block(std::string_view text) {
  const auto begin = text.find(begin_mark);
  if (begin == std::string_view::npos || !only_white_space(text.substr(0, begin))) {
    return std::unexpected("no PEM block");
  }
  std::size_t cursor = 0;
  const auto label = boundary_label(text.substr(begin), begin_mark, cursor);
  if (!label) return std::unexpected("malformed PEM: the BEGIN line is not closed");
  cursor += begin;
  std::string body;
  for (;;) {
    if (cursor >= text.size()) return std::unexpected("malformed PEM: no END line");
    const std::string_view rest = text.substr(cursor);
    std::size_t line_end = 0;
    if (rest.starts_with(end_mark)) {
      const auto end_label = boundary_label(rest, end_mark, line_end);
      if (!end_label || *end_label != *label) return std::unexpected("malformed PEM: the END line does not match");
      cursor += line_end;
      break;
    }
    const auto newline = rest.find('\n');
    line_end = newline == std::string_view::npos ? rest.size() : newline + 1;
    const std::string_view line = rest.substr(0, line_end);
    if (line.find(':') != std::string_view::npos) return std::unexpected("the PEM block carries headers");
    for (char c : line) {
      if (blank.find(c) == std::string_view::npos) body.push_back(c);
    }
    cursor += line_end;
  }
  const std::string_view after = text.substr(cursor);
  if (!only_white_space(after)) {
    return std::unexpected(after.find(begin_mark) != std::string_view::npos ? "more than one PEM block"
                                                                             : "text after the PEM block");
  }
  auto der = decode_base64_strict(body);
  wipe_bytes(body.data(), body.size());
  if (!der) return std::unexpected("malformed PEM: the body is not Base64");
  PemBlock block{std::string(*label), SecretBytes(*der)};
  wipe_bytes(der->data(), der->size());
  return block;
}

std::string write_pem(std::string_view label, std::string_view der) {
  std::string body = encode_base64(der);
  std::string text = fmt::format("-----BEGIN {}-----\n", label);
  for (std::size_t at = 0; at < body.size(); at += 64) {
    text.append(body, at, 64);
    text.push_back('\n');
  }
  wipe_bytes(body.data(), body.size());
  text += fmt::format("-----END {}-----\n", label);
  return text;
}

}  // namespace tvq::common
