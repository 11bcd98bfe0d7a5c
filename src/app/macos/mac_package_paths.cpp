/*
 * Judges package names and link targets on a stack: a plain name is pushed and ".." pops one, so
 * an escape shows as a pop with too little left. A stored name may empty the stack, while a link
 * may not pop the bundle folder at its bottom.
 */
#include "src/app/macos/mac_package_paths.h"

namespace tvq::app {
namespace {

// The pieces between "/" separators, empty ones (doubled or trailing
// separators) skipped.
std::vector<std::string_view> slash_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view piece = text.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    // With no slash left, slash + 1 would wrap to 0, nothing would be cut off and the loop would
    // not end.
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return pieces;
}

}  // namespace

std::optional<std::vector<std::string>> package_relative_path(std::string_view stored_name) {
  if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> kept;
  for (const std::string_view piece : slash_pieces(stored_name)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.emplace_back(piece);
  }
  // "/" and "a/.." reach here with an empty list, which callers must tell apart from the refusal
  // of "../x".
  return kept;
}

std::string join_package_path(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

bool is_app_bundle_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "app";
}

bool link_target_stays_in_bundle(const std::vector<std::string>& link_folder, std::string_view target) {
  if (link_folder.empty() || target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> stack(link_folder.begin(), link_folder.end());
  for (const std::string_view piece : slash_pieces(target)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // From {Codex.app, Contents}, "../Resources" leaves one name and passes; "../../x" finds a
      // stack of one at its second ".." and is refused.
      if (stack.size() < 2) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(piece);
  }
  return !stack.empty() && stack.front() == link_folder.front();
}

}  // namespace tvq::app
