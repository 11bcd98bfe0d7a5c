#include "codex-win-engine/src/install_paths.h"

#include <algorithm>
#include <string_view>

#include "common/unicode_lower.h"
#include "common/utf8.h"
#include "platform/final_path.h"
#include "platform/path_text.h"

namespace tvq::win_engine {

std::string normalize_install_path(const std::filesystem::path& path) {
  const auto resolved = platform::final_path(path);
  std::string text = common::utf8_lossy(platform::path_to_utf8(resolved ? *resolved : path));
  std::ranges::replace(text, '/', '\\');
  text = common::unicode_lower(text);
  constexpr std::string_view unc_prefix = "\\\\?\\unc\\";
  constexpr std::string_view verbatim_prefix = "\\\\?\\";
  if (text.starts_with(unc_prefix)) {
    text.replace(0, unc_prefix.size(), "\\\\");
  } else if (text.starts_with(verbatim_prefix)) {
    text.erase(0, verbatim_prefix.size());
  }
  while (text.ends_with('\\')) text.pop_back();
  return text;
}

bool same_install_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string first = normalize_install_path(a);
  return !first.empty() && first == normalize_install_path(b);
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string inner = normalize_install_path(path);
  const std::string outer = normalize_install_path(folder);
  if (inner.empty() || outer.empty()) return false;
  if (inner == outer) return true;
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
}

}  // namespace tvq::win_engine
