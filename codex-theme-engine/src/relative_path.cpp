/*
 * A path is cut in two steps: the prefix is measured first, then the rest is split into
 * components, and a separator right behind the prefix counts as the root. The strict reader
 * accepts a split only if it has no prefix, no root and nothing but names, and it copies those
 * names, since a split's components are views into the caller's text.
 */
#include "codex-theme-engine/src/relative_path.h"

#include "platform/path_text.h"

namespace tvq::theme {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// Length of the next component (up to a separator or the end).
std::size_t component_length(std::string_view text, bool backslash_only) {
  std::size_t i = 0;
  while (i < text.size() && !(backslash_only ? text[i] == '\\' : is_separator(text[i]))) ++i;
  return i;
}

// The prefix and how many bytes it takes.
std::pair<SplitPath::Prefix, std::size_t> parse_prefix(std::string_view text) {
  using Prefix = SplitPath::Prefix;
  // The first bytes may use either separator, as on Windows.
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    std::string_view rest = text.substr(2);
    if (rest.size() >= 2 && rest[0] == '?' && is_separator(rest[1])) {
      // Verbatim forms separate by `\` only.
      rest = rest.substr(2);
      if (rest.starts_with("UNC\\")) {
        // The bytes before the server name: two separators, `?\` and `UNC\`. `\\?\UNC\srv\share\x`
        // gives 8 + 3 + 1 + 5 = 17 and leaves `\x`.
        std::size_t used = 2 + 2 + 4;
        std::string_view tail = rest.substr(4);
        const std::size_t server = component_length(tail, true);
        used += server;
        if (server < tail.size()) {
          tail = tail.substr(server + 1);
          used += 1 + component_length(tail, true);
        }
        return {Prefix::Unc, used};
      }
      return {is_drive(rest) ? Prefix::Drive : Prefix::Verbatim, 4 + component_length(rest, true)};
    }
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
      rest = rest.substr(2);
      return {Prefix::Device, 4 + component_length(rest, false)};
    }
    const std::size_t server = component_length(rest, false);
    if (server > 0 && server < rest.size()) {
      const std::string_view after = rest.substr(server + 1);
      const std::size_t share = component_length(after, false);
      if (share > 0) return {Prefix::Unc, 2 + server + 1 + share};
    }
    // A server without a share is no prefix: `\\srv` keeps its separators, and split_windows_path
    // then reports a root, so it still fails as a relative path.
    return {Prefix::None, 0};
  }
  // `C:b` ends its prefix after the colon and so has a drive but no root.
  if (is_drive(text)) return {Prefix::Drive, 2};
  return {Prefix::None, 0};
}

}  // namespace

SplitPath split_windows_path(std::string_view text) {
  SplitPath split;
  const auto [prefix, used] = parse_prefix(text);
  split.prefix = prefix;
  std::string_view rest = text.substr(used);
  if (!rest.empty() && is_separator(rest.front())) split.has_root = true;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t length = component_length(rest, false);
    const std::string_view part = rest.substr(0, length);
    // Steps over one separator if there is one; at the end of the text the rest becomes empty and
    // ends the loop.
    rest = rest.substr(length < rest.size() ? length + 1 : length);
    if (part.empty()) continue;
    if (part == ".") {
      // `./a` keeps its dot, and safe_relative_path refuses it; `a/./b` yields just `a` and `b`.
      if (first && prefix == SplitPath::Prefix::None && !split.has_root) {
        split.components.push_back({PathComponent::Kind::CurrentDir, part});
      }
    } else if (part == "..") {
      split.components.push_back({PathComponent::Kind::ParentDir, part});
    } else {
      split.components.push_back({PathComponent::Kind::Name, part});
    }
    first = false;
  }
  return split;
}

std::optional<RelativePath> safe_relative_path(std::string_view text) {
  const SplitPath split = split_windows_path(text);
  if (split.prefix != SplitPath::Prefix::None || split.has_root) return std::nullopt;
  RelativePath relative;
  for (const auto& component : split.components) {
    if (component.kind != PathComponent::Kind::Name) return std::nullopt;
    relative.names.emplace_back(component.text);
  }
  return relative;
}

std::filesystem::path join_relative(const std::filesystem::path& folder, const RelativePath& relative) {
  std::filesystem::path joined = folder;
  for (const auto& name : relative.names) {
    const auto& text = joined.native();
    // An empty folder gets no separator, which would turn the names into a path from the root. A
    // folder that already ends in one, or in `/` on Windows, gets no second.
    if (!text.empty() && text.back() != std::filesystem::path::preferred_separator &&
        !(std::filesystem::path::preferred_separator == '\\' && text.back() == '/')) {
      joined += std::filesystem::path::preferred_separator;
    }
    joined += platform::path_from_utf8(name).native();
  }
  return joined;
}

}  // namespace tvq::theme
