#include "codex-win-engine/src/installed_codex.h"

#include <chrono>

#include <fmt/format.h>

#include "codex-win-engine/src/answers.h"
#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/msix.h"
#include "codex-win-engine/src/portable_folder.h"
#include "codex-win-engine/src/powershell.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/file_read.h"
#include "platform/path_text.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view installed_codex_log = "codex_win_engine::sys";

constexpr std::string_view installed_body = R"(
$p = Get-AppxPackage -Name {} -ErrorAction SilentlyContinue |
  Sort-Object -Property Version -Descending |
  Select-Object -First 1
if ($null -ne $p) {
  @{
    path = [string]$p.InstallLocation
    version = [string]$p.Version
    arch = $null
    source = 'msix'
    packageFamilyName = [string]$p.PackageFamilyName
  } | ConvertTo-Json -Compress
}
)";

// The manifest's text, when the folder has one that reads as UTF-8.
std::optional<std::string> manifest_text(const fs::path& folder) {
  const auto path = find_top_level_file(folder, appx_manifest_name);
  if (!path) return std::nullopt;
  auto text = platform::read_regular_file(*path);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string optional_text(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

}  // namespace

std::optional<std::uint64_t> modified_unix_seconds(const fs::path& path) {
  std::error_code ec;
  const auto changed = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto since_epoch =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(changed)).time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(since_epoch.count());
}

std::optional<InstalledWindowsCodex> inspect_portable_root(std::string_view folder) {
  const fs::path root = platform::path_from_utf8(folder);
  const auto executable = find_entry_executable(root);
  if (!executable) return std::nullopt;
  const std::string shown = common::utf8_lossy(folder);

  InstalledWindowsCodex found{.path = shown,
                              .version = std::string(portable_version_placeholder),
                              .arch = std::nullopt,
                              .source = "portable",
                              .package_family_name = std::nullopt,
                              .installed_at = modified_unix_seconds(*executable)};
  if (const auto manifest = manifest_text(root)) {
    auto identity = parse_appx_manifest(*manifest);
    if (!identity) {
      TVQ_DEBUG(installed_codex_log, "portable root at {} has an unparseable AppxManifest.xml ({}); not a Codex install", shown,
                identity.error().display());
      return std::nullopt;
    }
    if (identity->name != codex_package_name) {
      TVQ_DEBUG(installed_codex_log, "portable root at {} declares identity {} (expected {}); not a Codex install", shown,
                identity->name, codex_package_name);
      return std::nullopt;
    }
    found.version = identity->version;
    found.arch = identity->processor_architecture;
  } else {
    const auto payload = read_installed_app_name(root);
    if (payload != codex_app_payload_name) {
      TVQ_DEBUG(installed_codex_log,
                "portable root at {} has no manifest and its app payload name is {} (expected {}); not a Codex install",
                shown, optional_text(payload), codex_app_payload_name);
      return std::nullopt;
    }
  }
  if (auto version = read_installed_app_version(root)) found.version = std::move(*version);
  TVQ_DEBUG(installed_codex_log, "detected portable install path={}", shown);
  return found;
}

std::string installed_msix_script() {
  const ScriptValue values[] = {QuotedLiteral(codex_package_name)};
  return compose_script(installed_body, values);
}

std::expected<std::optional<InstalledWindowsCodex>, WinEngineError> find_registered_msix_codex() {
  const auto output = run_powershell_capture(installed_msix_script());
  if (!output) return std::unexpected(output.error());
  if (output->empty()) return std::optional<InstalledWindowsCodex>();
  auto installed = parse_engine_answer<InstalledWindowsCodex>(*output);
  if (!installed) {
    return std::unexpected(WinEngineError::io(installed.error().message));
  }
  // An empty location would make both readings below look in the current folder.
  if (installed->path.empty()) return std::optional<InstalledWindowsCodex>(std::move(*installed));
  const fs::path folder = platform::path_from_utf8(installed->path);
  installed->installed_at = modified_unix_seconds(folder);
  if (auto version = read_installed_app_version(folder)) installed->version = std::move(*version);
  return std::optional<InstalledWindowsCodex>(std::move(*installed));
}

std::optional<InstalledWindowsCodex> query_installed_msix_codex(std::string_view portable_root) {
  auto registered = find_registered_msix_codex();
  if (!registered) {
    // Callers take the portable answer as "no package"; the reason must not
    // vanish with it.
    if (registered.error().kind == WinEngineError::Kind::Io) {
      TVQ_WARN(installed_codex_log,
               "installed MSIX query answer unreadable; looking for a portable install instead error={}",
               registered.error().text);
    } else {
      TVQ_WARN(installed_codex_log, "installed MSIX query failed; looking for a portable install instead error={}",
               registered.error().display());
    }
    return inspect_portable_root(portable_root);
  }
  if (!*registered) return inspect_portable_root(portable_root);
  return std::move(**registered);
}

}  // namespace tvq::win_engine
