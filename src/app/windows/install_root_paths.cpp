/*
 * Splits path texts into prefix, root and names without touching the file system, and judges from
 * that whether a folder is protected as an install location. windows_prefix finds the drive or
 * share part, path_shape counts the components and cuts out the parent, and
 * is_protected_install_location tests that shape before comparing against the given locations.
 * Those comparisons run on normalized texts, so both sides must go through
 * normalize_path_for_compare.
 */
#include "src/app/windows/install_root_paths.h"

#include <array>

#include "common/utf8.h"
#include "platform/environment.h"

namespace tvq::app {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Splitter {
  bool verbatim = false;  // only "\" separates after a verbatim prefix
  Platform platform;
  bool is_separator(char c) const {
    if (platform != Platform::Windows) return c == '/';
    return c == '\\' || (!verbatim && c == '/');
  }
  // The end of the name that starts at `from`.
  std::size_t name_end(std::string_view text, std::size_t from) const {
    while (from < text.size() && !is_separator(text[from])) ++from;
    return from;
  }
};

struct Prefix {
  std::size_t length = 0;
  bool implies_root = false;  // every prefix but a plain drive letter
  bool verbatim = false;
};

// The order of tests matters: "\\?\" and "\\.\" also begin with two separators, so after the share
// test they would be read as servers named "?" and ".".
Prefix windows_prefix(std::string_view text) {
  const Splitter any{.verbatim = false, .platform = Platform::Windows};
  const Splitter backslash{.verbatim = true, .platform = Platform::Windows};
  // Returns the end of the share name. In "\\srv\share\x" the server starts at 2 and ends at 5,
  // and the share ends at 11. With no share, the prefix runs to the end of the text.
  auto server_and_share = [&](std::size_t from, const Splitter& split) {
    std::size_t end = split.name_end(text, from);
    if (end < text.size()) end = split.name_end(text, end + 1);
    return end;
  };
  if (text.starts_with("\\\\?\\")) {
    const std::string_view rest = text.substr(4);
    // The server starts at 8: four characters of "\\?\" and four of "UNC\". The drive form below
    // ends at 6, after the letter and the colon.
    if (rest.size() >= 4 && (rest.starts_with("UNC\\") || rest.starts_with("unc\\"))) {
      return {server_and_share(8, backslash), true, true};
    }
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return {6, true, true};
    return {backslash.name_end(text, 4), true, true};
  }
  if (text.starts_with("\\\\.\\")) return {any.name_end(text, 4), true, false};
  if (text.size() >= 3 && any.is_separator(text[0]) && any.is_separator(text[1]) && !any.is_separator(text[2])) {
    return {server_and_share(2, any), true, false};
  }
  // A drive letter alone implies no root, so "C:Apps" stays relative to the drive's current
  // folder.
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return {2, false, false};
  return {};
}

}  // namespace

// "C:\Apps\Codex" has prefix length 2 and a root, so head_end is 3. Its names end at 7 and 13,
// which gives four components and the parent "C:\Apps".
PathShape path_shape(std::string_view text, Platform platform) {
  const Prefix prefix = platform == Platform::Windows ? windows_prefix(text) : Prefix{};
  const Splitter split{.verbatim = prefix.verbatim, .platform = platform};
  PathShape shape;
  std::size_t pos = prefix.length;
  std::size_t head_end = pos;  // the end of prefix and root: what a parent keeps at least
  if (prefix.length > 0) ++shape.components;
  const bool physical_root = pos < text.size() && split.is_separator(text[pos]);
  if (physical_root) {
    ++shape.components;
    head_end = ++pos;
  }
  shape.has_root = physical_root || prefix.implies_root;

  // Ends of the names, so a parent is a slice of the text as written.
  std::vector<std::size_t> name_ends;
  while (pos < text.size()) {
    // Runs of separators are skipped one by one, so "a//b" has two names and a trailing separator
    // adds none.
    if (split.is_separator(text[pos])) {
      ++pos;
      continue;
    }
    const std::size_t end = split.name_end(text, pos);
    const std::string_view name = text.substr(pos, end - pos);
    // "." inside a path is no component; at the start of a relative one it is.
    if (name != "." || (name_ends.empty() && head_end == 0)) name_ends.push_back(end);
    pos = end;
  }
  shape.components += name_ends.size();
  if (!name_ends.empty()) {
    // With a single name the parent is the head: "C:\Apps" gives "C:\". A bare "Apps" has an empty
    // head and so no parent.
    const std::size_t parent_end = name_ends.size() >= 2 ? name_ends[name_ends.size() - 2] : head_end;
    if (parent_end > 0) shape.parent = std::string(text.substr(0, parent_end));
  }
  return shape;
}

std::string join_path(std::string_view folder, std::string_view name, Platform platform) {
  const Splitter split{.verbatim = false, .platform = platform};
  std::string joined(folder);
  // An empty folder gives the name alone, and a separator already there is kept: on Windows
  // "C:\Apps/" and "Codex" give "C:\Apps/Codex".
  if (!joined.empty() && !split.is_separator(joined.back())) {
    joined += platform == Platform::Windows ? '\\' : '/';
  }
  joined += name;
  return joined;
}

// "C:/Program Files/" becomes "c:\program files", which lets different spellings of one folder
// compare equal.
std::string normalize_path_for_compare(std::string_view path) {
  std::string out = common::ascii_lower(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  while (out.ends_with('\\')) out.pop_back();
  return out;
}

std::vector<std::string> protected_install_locations() {
  static constexpr std::array<std::string_view, 6> names = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                                                            "ProgramData",  "SystemRoot",        "WINDIR"};
  std::vector<std::string> locations;
  for (const std::string_view name : names) {
    auto value = platform::env_var(name);
    if (value && !value->empty()) locations.push_back(std::move(*value));
  }
  return locations;
}

bool is_protected_install_location(std::string_view path, Platform platform,
                                   const std::vector<std::string>& protected_locations) {
  const PathShape shape = path_shape(path, platform);
  if (!shape.parent) return true;
  // A root with one name, such as "/opt", has two components and is refused; "/opt/codex" and
  // "C:\Apps" have three and go on to the comparison.
  if (shape.has_root && shape.components < 3) return true;
  const std::string compared = normalize_path_for_compare(path);
  for (const auto& location : protected_locations) {
    const std::string base = normalize_path_for_compare(location);
    // The character after the base must be a separator. "c:\program files (x86)" starts with
    // "c:\program files" but continues with a space, so it is not below it. The size test keeps
    // that index inside the text.
    if (compared == base || (compared.size() > base.size() && compared.starts_with(base) &&
                             compared[base.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

}  // namespace tvq::app
