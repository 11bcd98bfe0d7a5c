#pragma once
// Where the manager keeps its files, where it stages downloads and where
// Codex keeps its own. Decided afresh on every call (no cache), so a changed
// environment takes effect at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::app {

// A packaged smoke run starts the program with a private data folder
// directly inside the temporary folder, so it touches no real user data.
struct PackagedSmokeRun {
  enum class Kind : std::uint8_t { NotSmokeRun, SmokeRun, Invalid };
  Kind kind = Kind::NotSmokeRun;
  std::string id;                  // SmokeRun only
  std::filesystem::path data_dir;  // SmokeRun only: canonical

  static PackagedSmokeRun not_smoke_run() { return {}; }
  static PackagedSmokeRun invalid() { return {Kind::Invalid, {}, {}}; }
};

// Reads TVQ_PACKAGED_SMOKE_RUN and TVQ_PACKAGED_SMOKE_DATA_DIR.
PackagedSmokeRun packaged_smoke_run();

// The data folder; nothing for an invalid smoke run or unknown user
// folders. Moves the legacy data folder into place the first time.
std::optional<std::filesystem::path> manager_data_dir();
// What the skin runtime's files report without a data folder.
inline constexpr std::string_view no_data_folder_text = "无法定位数据目录";

// CODEX_HOME when it is absolute, otherwise "~/.codex"; nothing when the
// home folder is unknown.
std::optional<std::filesystem::path> codex_home();

// "staging" in the data folder; without one, in the user's private runtime
// folder (an invalid smoke run: in a subfolder named after the process).
// Never under a shared name in the temporary folder. Not created here; an
// error only when even the private folder cannot be had.
std::expected<std::filesystem::path, std::string> staging_root();

}  // namespace tvq::app
