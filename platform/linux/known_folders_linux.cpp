/*
 * Works out the per-user folders from environment variables, with defaults under the home folder.
 * The data, cache and log folders are only computed, not created, and pass on the error when the
 * home folder is unknown. private_runtime_folder() differs: it creates its folder and checks who
 * may enter it before handing it out.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vector>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/known_folders.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

// XDG base-directory rule: a relative value is invalid and ignored, and the
// home folder's default takes its place.
std::expected<fs::path, std::string> xdg_base(const char* variable, const fs::path& default_under_home) {
  // An empty value counts as unset, like a relative one.
  if (auto value = env_var(variable); value && !value->empty()) {
    fs::path path(*value);
    if (path.is_absolute()) return path;
  }
  auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  return *home / default_under_home;
}

std::expected<fs::path, std::string> xdg_data_home() { return xdg_base("XDG_DATA_HOME", fs::path(".local") / "share"); }
std::expected<fs::path, std::string> xdg_cache_home() { return xdg_base("XDG_CACHE_HOME", ".cache"); }

}  // namespace

std::expected<fs::path, std::string> home_folder() {
  if (auto value = env_var("HOME"); value && !value->empty()) return fs::path(*value);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry, so `found` must be tested too. Its
  // strings live in `buffer`, and the path copies pw_dir before that goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::unexpected(std::string("home folder is unknown: HOME is unset"));
}

std::expected<fs::path, std::string> app_data_folder() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / "tessarin";
}

// Linux keeps no such folder; a Windows host simulated here names one
// through Windows' own variable, as the Windows build reads it first too.
std::expected<fs::path, std::string> local_app_data_folder() {
  if (auto value = env_var("LOCALAPPDATA"); value && !value->empty()) {
    fs::path path(*value);
    if (path.is_absolute()) return path;
  }
  return std::unexpected(std::string("no local application-data folder on this platform"));
}

// The same path as app_data_folder(): both sit on the XDG data folder here.
std::expected<fs::path, std::string> local_data_folder() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / "tessarin";
}

std::expected<fs::path, std::string> local_cache_folder() {
  auto base = xdg_cache_home();
  if (!base) return base;
  return *base / "tessarin";
}

std::expected<fs::path, std::string> legacy_app_data_folder() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / "tessarinapp";
}

// An empty or relative TMPDIR is passed over for /tmp, so the result is an absolute path.
fs::path temp_folder() {
  if (auto value = env_var("TMPDIR"); value && !value->empty()) {
    fs::path path(*value);
    if (path.is_absolute()) return path;
  }
  return fs::path("/tmp");
}

std::expected<fs::path, std::string> private_runtime_folder() {
  const std::string name(app_identifier);
  fs::path folder;
  if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) {
    folder = fs::path(*runtime) / name;
  } else {
    // The temporary folder is shared between users, so the user id in the name keeps their folders
    // apart.
    folder = temp_folder() / fmt::format("{}-{}", name, ::getuid());
  }
  // Mode 0700 applies only to a folder made here. One that exists already is accepted for now and
  // judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
  }
  // lstat does not follow a symbolic link, so a link with this name fails the folder test even if
  // it points to a private folder.
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", folder.string(), std::strerror(errno)));
  }
  // No permission bit for group or others may be set: 0755 & 077 leaves 055 and is refused, 0700
  // leaves 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(fmt::format("{} is not private to this user", folder.string()));
  }
  return folder;
}

std::expected<fs::path, std::string> app_log_folder() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / std::string(app_identifier) / "logs";
}

}  // namespace tvq::platform
