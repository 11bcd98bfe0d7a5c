#include "codex-win-engine/src/launch.h"

// Asio (Winsock 2) before anything that may bring in windows.h.
#include "codex-win-engine/src/i18n_proxy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/answers.h"
#include "codex-win-engine/src/codex_package.h"
#include "codex-win-engine/src/portable_folder.h"
#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/src/process.h"
#include "codex-win-engine/src/windows_process.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/app_activation.h"
#include "platform/path_text.h"

namespace tvq::win_engine {

namespace {

constexpr std::string_view launch_log = "codex_win_engine::sys";

constexpr std::string_view activation_lookup_body = R"(
$ErrorActionPreference = 'Stop'
$pkg = Get-AppxPackage -Name {} |
  Where-Object { $_.PackageFamilyName -eq {} } |
  Sort-Object -Property Version -Descending |
  Select-Object -First 1
if ($null -eq $pkg) { throw 'registered Codex package not found' }
$app = @((Get-AppxPackageManifest $pkg -ErrorAction Stop).Package.Applications.Application)[0]
@{ packageFamilyName = [string]$pkg.PackageFamilyName; appId = [string]$app.Id } | ConvertTo-Json -Compress
)";

constexpr std::string_view install_location_body = R"(
$ErrorActionPreference = 'SilentlyContinue'
$pkg = Get-AppxPackage -Name {} |
  Sort-Object -Property Version -Descending |
  Select-Object -First 1
if ($null -eq $pkg) { 'no-package'; exit 0 }
$loc = [string]$pkg.InstallLocation
if ([string]::IsNullOrWhiteSpace($loc)) { 'no-location'; exit 0 }
try { $loc = Convert-Path -LiteralPath $loc -ErrorAction Stop } catch { }
Write-Output $loc.TrimEnd('\')
)";

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return common::ascii_lower(a) == common::ascii_lower(b);
}

std::expected<void, WinEngineError> launch_portable(const InstalledWindowsCodex& installed,
                                                    const CodexLaunchOptions& options) {
  const auto folder = platform::path_from_utf8(installed.path);
  const auto entry = find_entry_executable(folder);
  if (!entry) {
    return std::unexpected(
        WinEngineError::io(fmt::format("no app entry executable (ChatGPT.exe / Codex.exe) in {}", installed.path)));
  }
  Command command;
  command.program = *entry;
  command.args = codex_launch_arguments(options);
  command.creation_flags = create_no_window;
  if (options.disable_self_update) command.env.emplace_back("CODEX_SPARKLE_ENABLED", "false");
  command.env.insert(command.env.end(), options.environment.begin(), options.environment.end());
  auto outcome = wait_for_early_exit(command, options.early_exit_window);
  if (!outcome) return std::unexpected(WinEngineError::io(fmt::format("launch Codex: {}", child_error_text(outcome.error()))));
  if (outcome->kind == EarlyExitOutcome::Kind::Exited) {
    return std::unexpected(WinEngineError::io(
        fmt::format("Codex exited immediately after launch (exit={})", exit_code_text(outcome->exit_code))));
  }
  TVQ_INFO(launch_log, "launched portable Codex pid={}", outcome->child->id());
  return {};
}

}  // namespace

std::vector<std::string> codex_launch_args(std::uint16_t port, const std::optional<std::string>& proxy_pac_url) {
  std::vector<std::string> args{"--remote-debugging-address=127.0.0.1", fmt::format("--remote-debugging-port={}", port),
                                fmt::format("--lang={}", codex_launch_language)};
  if (proxy_pac_url) args.push_back(fmt::format("--proxy-pac-url={}", *proxy_pac_url));
  return args;
}

std::vector<std::string> codex_launch_arguments(const CodexLaunchOptions& options) {
  if (options.debug_port) return codex_launch_args(*options.debug_port, options.proxy_pac_url);
  std::vector<std::string> args{fmt::format("--lang={}", codex_launch_language)};
  if (options.proxy_pac_url) args.push_back(fmt::format("--proxy-pac-url={}", *options.proxy_pac_url));
  return args;
}

MsixActivator system_msix_activator() {
  return [](std::string_view aumid, std::string_view arguments) -> std::expected<std::uint32_t, WinEngineError> {
    auto activated = platform::activate_packaged_app(aumid, arguments);
    if (activated) return *activated;
    const auto& error = activated.error();
    switch (error.step) {
      case platform::AppActivationError::Step::InitializeCom:
        return std::unexpected(
            WinEngineError::io(fmt::format("initialize COM for MSIX activation: {}", error.os_text)));
      case platform::AppActivationError::Step::CreateManager:
        return std::unexpected(
            WinEngineError::io(fmt::format("create application activation manager: {}", error.os_text)));
      case platform::AppActivationError::Step::Activate:
        break;
    }
    return std::unexpected(WinEngineError::io(fmt::format("activate MSIX Codex with arguments: {}", error.os_text)));
  };
}

std::string activation_lookup_script(std::string_view package_family_name) {
  const ScriptValue values[] = {QuotedLiteral(codex_package_name), QuotedLiteral(package_family_name)};
  return compose_script(activation_lookup_body, values);
}

std::string msix_install_location_script() {
  const ScriptValue values[] = {QuotedLiteral(codex_package_name)};
  return compose_script(install_location_body, values);
}

std::expected<void, WinEngineError> activate_msix_codex(const InstalledWindowsCodex& installed,
                                                        std::string_view argument_line,
                                                        const MsixActivator& activator) {
  if (!installed.package_family_name) {
    return std::unexpected(WinEngineError::io("MSIX Codex has no package family name for activation"));
  }
  const std::string& family = *installed.package_family_name;
  auto output = run_powershell(activation_lookup_script(family), PowerShellDeadlines::activation_lookup);
  if (!output) return std::unexpected(WinEngineError::install(powershell_failure_text(output.error())));
  auto app = parse_engine_answer<RegisteredMsixApp>(*output);
  if (!app) {
    return std::unexpected(WinEngineError::io(fmt::format("parse registered MSIX app entry: {}", app.error().message)));
  }
  if (!equal_ignoring_ascii_case(app->package_family_name, family)) {
    return std::unexpected(WinEngineError::io(fmt::format("registered MSIX package family changed: expected {}, got {}",
                                                          family, app->package_family_name)));
  }
  const std::string_view app_id = common::trim_unicode(app->app_id);
  if (app_id.empty()) return std::unexpected(WinEngineError::io("registered MSIX app entry has no application id"));
  const std::string aumid = fmt::format("{}!{}", app->package_family_name, app_id);
  auto pid = activator(aumid, argument_line);
  if (!pid) return std::unexpected(std::move(pid.error()));
  TVQ_DEBUG(launch_log, "activated MSIX Codex with arguments pid={}", *pid);
  return {};
}

std::expected<void, WinEngineError> launch_codex(const InstalledWindowsCodex& installed,
                                                 const CodexLaunchOptions& options, const MsixActivator& activator) {
  if (installed.source == "portable") return launch_portable(installed, options);
  if (options.disable_self_update) {
    TVQ_DEBUG(launch_log, "launching MSIX Codex with updater disabled via persisted user environment");
  }
  return activate_msix_codex(installed, fmt::format("{}", fmt::join(codex_launch_arguments(options), " ")), activator);
}

std::expected<void, WinEngineError> close_msix_codex_processes(std::chrono::seconds grace) {
  auto output = run_powershell(msix_install_location_script(), PowerShellDeadlines::install_location);
  if (!output) {
    TVQ_WARN(launch_log, "close MSIX Codex processes: could not resolve install location error={}",
             powershell_failure_text(output.error()));
    return {};
  }
  const std::string_view location = common::trim_unicode(*output);
  if (location.empty() || location == "no-package" || location == "no-location") return {};
  return close_managed_install_processes(grace, platform::path_from_utf8(location));
}

std::string I18nProxyCell::pac_url() {
  std::call_once(once_, [this] { state_ = start_(); });
  if (!state_.listening || state_.port == 0) return {};
  return fmt::format("http://127.0.0.1:{}/proxy.pac", state_.port);
}

I18nProxyState start_i18n_proxy(std::uint16_t listen_port) {
  auto config = default_i18n_proxy_config();
  config.listen_port = listen_port;
  return start_i18n_proxy(config, system_i18n_tunnel_opener());
}

std::string i18n_proxy_pac_url(std::uint16_t listen_port) {
  static I18nProxyCell cell([listen_port] { return start_i18n_proxy(listen_port); });
  return cell.pac_url();
}

}  // namespace tvq::win_engine
