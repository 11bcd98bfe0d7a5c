/*
 * Picks a starting folder for dialogs by trying candidates in order and taking the first that is a
 * folder at that moment. Lookups use error codes, so a failing one moves on to the next candidate.
 */
#include "src/commands/start_folders.h"

#include <optional>
#include <system_error>

#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;

// Never throws: a name the system refuses is simply not a folder.
bool is_folder(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<fs::path> env_folder(const char* name) {
  auto value = platform::env_var(name);
  // A variable that is set but empty counts as unset.
  if (!value || value->empty()) return std::nullopt;
  return platform::path_from_utf8(*value);
}

fs::path current_folder_or(fs::path fallback) {
  std::error_code ec;
  auto current = fs::current_path(ec);
  if (ec || current.empty()) return fallback;
  return current;
}

}  // namespace

fs::path picker_initial_dir(const fs::path& given, const fs::path& install_root) {
  if (is_folder(given)) return given;
  // For a missing /a/b.zip this gives /a when that exists; a bare b.zip has no parent and falls
  // through to `install_root`, which is returned unchecked.
  if (given.has_parent_path() && is_folder(given.parent_path())) return given.parent_path();
  return install_root;
}

fs::path downloads_dir() {
  auto home = env_folder("HOME");
  // Asked when HOME is unset or empty, not when HOME merely lacks a Downloads folder.
  if (!home) home = env_folder("USERPROFILE");
  if (home && is_folder(*home / "Downloads")) return *home / "Downloads";
  return current_folder_or(".");
}

fs::path mac_applications_dir() {
  if (is_folder("/Applications")) return "/Applications";
  if (auto home = env_folder("HOME"); home && is_folder(*home / "Applications")) return *home / "Applications";
  return current_folder_or("/");
}

}  // namespace tvq::commands
