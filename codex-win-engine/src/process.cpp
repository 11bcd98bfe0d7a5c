/*
 * Chooses the curl program from the environment and the system folder; system_tool_path supplies
 * the real facts to system_tool_path_from, which decides.
 */
#include "codex-win-engine/src/process.h"

#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::win_engine {

namespace fs = std::filesystem;

fs::path system_tool_path_from(const EnvLookup& env, const std::optional<fs::path>& system_folder) {
  auto root = env("SystemRoot");
  // WINDIR is asked only when SystemRoot is unset, not when curl.exe is missing under SystemRoot.
  if (!root) root = env("WINDIR");
  if (root) {
    const fs::path candidate = platform::path_from_utf8(*root) / "System32" / "curl.exe";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  // Returned without checking that the file exists.
  if (system_folder) return *system_folder / "curl.exe";
  return "curl";
}

fs::path system_tool_path() {
  return system_tool_path_from([](std::string_view name) { return platform::env_var(name); },
                               platform::system_program_folder());
}

}  // namespace tvq::win_engine
