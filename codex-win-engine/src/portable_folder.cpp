/*
 * Picks the file that starts a portable folder by listing the folder's top and comparing names, so
 * the caller's text is not joined into a path. The manifest is found through the same lookup and
 * asked for its executable; the fixed names serve when that yields no name. Failures come back as
 * an empty result.
 */
#include "codex-win-engine/src/portable_folder.h"

#include <algorithm>
#include <string>

#include "codex-win-engine/src/msix.h"
#include "common/utf8.h"
#include "platform/file_read.h"
#include "platform/path_text.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

// What comes after the last separator of a manifest's Executable value.
std::string_view base_name(std::string_view value) {
  const auto cut = value.find_last_of("/\\");
  return cut == std::string_view::npos ? value : value.substr(cut + 1);
}

}  // namespace

std::optional<fs::path> find_top_level_file(const fs::path& folder, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string wanted = common::ascii_lower(name);
  std::optional<fs::path> folded;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return folded;
    const fs::directory_entry& entry = *entries;
    std::error_code kind_error;
    if (!entry.is_regular_file(kind_error) || kind_error) continue;
    const std::string entry_name = platform::path_to_utf8(entry.path().filename());
    if (entry_name == name) return entry.path();
    // An exact spelling may be listed after a folded match, so the first folded match is held
    // while the scan goes on.
    if (!folded && common::ascii_lower(entry_name) == wanted) folded = entry.path();
  }
  return folded;
}

std::optional<fs::path> find_entry_executable(const fs::path& folder) {
  if (const auto manifest_path = find_top_level_file(folder, appx_manifest_name)) {
    if (const auto manifest = platform::read_regular_file(*manifest_path)) {
      if (const auto executable = appx_entry_executable(*manifest)) {
        // A name from the manifest settles the answer: app\Codex.exe is looked up as Codex.exe,
        // and if that is absent the result is empty and the fixed names are not tried.
        return find_top_level_file(folder, base_name(*executable));
      }
    }
  }
  for (const std::string_view name : entry_executable_names) {
    if (auto found = find_top_level_file(folder, name)) return found;
  }
  return std::nullopt;
}

}  // namespace tvq::win_engine
