/*
 * Scans an HTML page from left to right and collects the bodies of script elements that have no
 * src attribute. Comments are jumped over whole. At a script tag, the attribute reader finds where
 * the tag ends and whether src is present, and the scan resumes at the closing tag, so markup
 * inside a script body is not taken for a tag. The results are views into the caller's text, which
 * must outlive them.
 */
#include "tools/embed_assets/lib/inline_scripts.h"

#include <cstddef>

namespace tvq::embed {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Case-insensitive: does `text` hold `word` (lower case) at `at`?
bool has_at(std::string_view text, std::size_t at, std::string_view word) {
  // Testing at first keeps the unsigned subtraction from wrapping.
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (has_at(text, at, word)) return at;
  }
  return std::string_view::npos;
}

struct StartTag {
  std::size_t end;  // just past '>' (or the text's end when unclosed)
  bool has_src;
};

// Reads the attributes of a start tag beginning at `at` (just past its name).
StartTag read_start_tag(std::string_view html, std::size_t at) {
  bool has_src = false;
  std::size_t i = at;
  // A pass that neither returns nor breaks consumes at least a name character or an '=', so
  // malformed tags still end the loop.
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') return {i + 1, has_src};
    const std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      ++i;
    }
    const std::string_view name = html.substr(name_start, i - name_start);
    // The length test is needed because has_at matches prefixes: srcset would pass it too.
    if (name.size() == 3 && has_at(name, 0, "src")) has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      // In data-x='a>b' the '>' belongs to the value, and i moves past the closing quote. An
      // unquoted value stops at a space or '>' but keeps '/', so src=/a.js is one value.
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i];
        const std::size_t close = html.find(quote, i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return {html.size(), has_src};
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      const std::size_t close = html.find("-->", pos + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    // The tag's opening "<script" is 7 characters long; the one after it must end the name, or
    // "<scripts" would match.
    const std::size_t after_name = pos + 7;
    if (!has_at(html, pos, "<script") ||
        (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      ++pos;
      continue;
    }
    const StartTag tag = read_start_tag(html, after_name);
    std::size_t close = find_ci(html, tag.end, "</script");
    // An unclosed script runs to the end of the text, and the next find then stops the loop.
    if (close == std::string_view::npos) close = html.size();
    if (!tag.has_src) scripts.push_back(html.substr(tag.end, close - tag.end));
    pos = close;
  }
  return scripts;
}

}  // namespace tvq::embed
