/*
 * Works out three folders from environment variables and the platform's user folders: the
 * manager's data, Codex's home and the staging area. packaged_smoke_run runs first in
 * manager_data_dir and staging_root, because a valid smoke run replaces the user's folders and an
 * invalid one must not fall back to them. Outside a smoke run manager_data_dir also moves a legacy
 * folder into place, and staging_root passes through it, so asking for either path can change the
 * disk.
 */
#include "src/app/core/paths.h"

#include <fmt/format.h>

#include <system_error>

#include "logging/log.h"
#include "src/app/core/log_text.h"
#include "platform/environment.h"
#include "platform/file_entries.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/process_info.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view paths_log = "zorv_tessarin_lib::app::paths";
constexpr std::string_view smoke_prefix = "zorv-tessarin-smoke-";

// Takes 1 to 64 ASCII letters, digits, "_" or "-". With no dot or separator allowed, the id cannot
// turn the expected folder name into a longer path.
bool valid_smoke_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The last named component, ignoring trailing separators ("/tmp/x/" -> "x").
fs::path last_component(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // A bare root ends the loop with an empty name, which never matches the smoke prefix.
  return path.filename();
}

// Returns the new folder whatever becomes of the move; a failed rename is logged, and the next
// call tries again while the new folder is still absent.
std::optional<fs::path> migrate_legacy_data(const fs::path& project) {
  auto legacy_result = platform::legacy_app_data_folder();
  if (!legacy_result) return project;
  const fs::path& legacy = *legacy_result;
  if (legacy == project) return project;

  std::error_code ec;
  const bool legacy_exists = fs::exists(legacy, ec);
  const bool project_exists = fs::exists(project, ec);
  // Never merge: a legacy folder beside an existing data folder stays.
  if (!legacy_exists || project_exists) return project;

  auto kind = platform::entry_kind(legacy);
  if (!kind) return project;
  if (*kind != platform::EntryKind::Directory) {
    TVQ_WARN(paths_log, "ignoring unsafe legacy manager data path: {}", log_path(legacy));
    return project;
  }
  // Creates the parent alone: rename needs it, while an existing project folder would count as
  // data and stop the move on later calls.
  fs::create_directories(project.parent_path(), ec);
  if (ec) {
    TVQ_WARN(paths_log, "failed to prepare Tessarin data path: {}", ec.message());
    return project;
  }
  fs::rename(legacy, project, ec);
  if (ec) {
    TVQ_WARN(paths_log, "failed to migrate legacy manager data: {}", ec.message());
  } else {
    TVQ_INFO(paths_log, "migrated legacy manager data to {}", log_path(project));
  }
  return project;
}

}  // namespace

PackagedSmokeRun packaged_smoke_run() {
  const auto id = platform::env_var("TVQ_PACKAGED_SMOKE_RUN");
  const auto dir = platform::env_var("TVQ_PACKAGED_SMOKE_DATA_DIR");
  if (!id && !dir) return PackagedSmokeRun::not_smoke_run();
  // One variable without the other is a broken smoke setup, not a normal start.
  if (!id || !dir) return PackagedSmokeRun::invalid();
  if (!valid_smoke_id(*id)) return PackagedSmokeRun::invalid();

  const fs::path data_dir = platform::path_from_utf8(*dir);
  if (!data_dir.is_absolute()) return PackagedSmokeRun::invalid();
  const std::string name = platform::path_to_utf8(last_component(data_dir));
  if (name != fmt::format("{}{}", smoke_prefix, *id)) {
    return PackagedSmokeRun::invalid();
  }
  auto kind = platform::entry_kind(data_dir);
  if (!kind || *kind != platform::EntryKind::Directory) return PackagedSmokeRun::invalid();

  std::error_code ec;
  // Both sides are resolved before comparing, so a temporary folder reached through a link still
  // matches: with /tmp linked to /private/tmp, /tmp/x resolves to /private/tmp/x, whose parent is
  // the resolved folder. A folder nested deeper is refused.
  const fs::path canonical_temp = fs::canonical(platform::temp_folder(), ec);
  if (ec) return PackagedSmokeRun::invalid();
  const fs::path canonical_dir = fs::canonical(data_dir, ec);
  if (ec) return PackagedSmokeRun::invalid();
  if (canonical_dir.parent_path() != canonical_temp) return PackagedSmokeRun::invalid();
  return {PackagedSmokeRun::Kind::SmokeRun, *id, canonical_dir};
}

std::optional<fs::path> manager_data_dir() {
  const PackagedSmokeRun smoke = packaged_smoke_run();
  if (smoke.kind == PackagedSmokeRun::Kind::SmokeRun) return smoke.data_dir;
  // No folder at all, so a misconfigured smoke run does not end up in the user's own data.
  if (smoke.kind == PackagedSmokeRun::Kind::Invalid) return std::nullopt;
  auto project = platform::app_data_folder();
  if (!project) return std::nullopt;
  return migrate_legacy_data(*project);
}

std::optional<fs::path> codex_home() {
  if (auto value = platform::env_var("CODEX_HOME")) {
    const fs::path path = platform::path_from_utf8(*value);
    // A relative value would mean a different folder with each working directory.
    if (path.is_absolute()) return path;
    TVQ_WARN(paths_log, "ignoring relative CODEX_HOME; expected an absolute path");
  }
  auto home = platform::home_folder();
  if (!home) return std::nullopt;
  return *home / ".codex";
}

std::expected<fs::path, std::string> staging_root() {
  const PackagedSmokeRun smoke = packaged_smoke_run();
  switch (smoke.kind) {
    case PackagedSmokeRun::Kind::SmokeRun:
      return smoke.data_dir / "staging";
    case PackagedSmokeRun::Kind::Invalid: {
      auto runtime = platform::private_runtime_folder();
      if (!runtime) return std::unexpected(runtime.error());
      return *runtime / fmt::format("smoke-invalid-{}", platform::current_process_id()) / "staging";
    }
    case PackagedSmokeRun::Kind::NotSmokeRun:
      break;
  }
  // Reads the smoke variables a second time and may migrate legacy data before it answers.
  if (auto data = manager_data_dir()) return *data / "staging";
  auto runtime = platform::private_runtime_folder();
  if (!runtime) return std::unexpected(runtime.error());
  return *runtime / "staging";
}

}  // namespace tvq::app
