#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <memory>

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> known_folder(const KNOWNFOLDERID& id,
                                                  std::string_view what) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The buffer is ours to free even when the call fails.
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
  if (FAILED(result) || raw == nullptr || raw[0] == L'\0') {
    return std::unexpected(fmt::format("{} folder is unknown: SHGetKnownFolderPath hr=0x{:08X}",
                                       what, static_cast<unsigned long>(result)));
  }
  return fs::path(raw);
}

// The variable first, as XDG_DATA_HOME on Linux: Windows sets it from the
// same known folder for every process, and it is what a user or a test sets
// to move the folder. An empty or relative value is ignored.
std::expected<fs::path, std::string> env_or_known_folder(std::string_view variable,
                                                         const KNOWNFOLDERID& id,
                                                         std::string_view what) {
  if (auto value = env_var(variable); value && !value->empty()) {
    auto path = path_from_utf8(*value);
    if (path.is_absolute()) return path;
  }
  return known_folder(id, what);
}

std::expected<fs::path, std::string> roaming_app_data() {
  return env_or_known_folder("APPDATA", FOLDERID_RoamingAppData, "roaming AppData");
}

}  // namespace

std::expected<fs::path, std::string> home_folder() {
  return env_or_known_folder("USERPROFILE", FOLDERID_Profile, "home");
}

std::expected<fs::path, std::string> app_data_folder() {
  auto roaming = roaming_app_data();
  if (!roaming) return roaming;
  return *roaming / L"ZORV" / L"Tessarin" / L"data";
}

std::expected<fs::path, std::string> local_app_data_folder() {
  return env_or_known_folder("LOCALAPPDATA", FOLDERID_LocalAppData, "local AppData");
}

std::expected<fs::path, std::string> local_data_folder() {
  auto local = local_app_data_folder();
  if (!local) return local;
  return *local / L"ZORV" / L"Tessarin" / L"data";
}

std::expected<fs::path, std::string> local_cache_folder() {
  auto local = local_app_data_folder();
  if (!local) return local;
  return *local / L"ZORV" / L"Tessarin" / L"cache";
}

std::expected<fs::path, std::string> legacy_app_data_folder() {
  auto roaming = roaming_app_data();
  if (!roaming) return roaming;
  return *roaming / L"hollin07" / L"tessarinapp" / L"data";
}

// GetTempPathW follows TMP, then TEMP, then the profile; its answer ends in
// a separator, which a path we compare or join should not.
fs::path temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length > buffer.size()) return fs::path(L"C:\\Windows\\Temp");
  buffer.resize(length);
  fs::path folder(std::move(buffer));
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// The local application-data folder is the user's own; nothing else
// shares it.
std::expected<fs::path, std::string> private_runtime_folder() {
  auto local = local_app_data_folder();
  if (!local) return local;
  const fs::path folder = *local / path_from_utf8(app_identifier) / L"runtime";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_to_utf8(folder), ec.message()));
  return folder;
}

std::expected<fs::path, std::string> app_log_folder() {
  auto local = local_app_data_folder();
  if (!local) return local;
  return *local / path_from_utf8(app_identifier) / L"logs";
}

}  // namespace tvq::platform
