#pragma once
// The PowerShell scripts of the MSIX route: the framework precheck, the
// Windows Update conflict probe, the elevation launcher, the elevated
// recovery with its two watchdogs, Add-AppxPackage and the health check.
// Each text exists once here and is filled only through compose_script.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codex-win-engine/src/powershell.h"

namespace tvq::win_engine {

// Precheck: `dependencies` fills `$deps = @(...)`, `main_arch` `$mainArch`.
std::string dependency_precheck_script(std::span<const ScriptFragment> dependencies, const ScriptFragment& main_arch);

std::string offline_appx_conflict_script(std::string_view target_moniker);

// The elevated recovery of one Windows Update stage operation.
struct AppxRecoveryScriptValues {
  std::string target_moniker;
  std::string activity_id;
  std::string file_id;
  std::string restore_signal;
  std::string started_signal;
  std::string done_signal;
  std::string timed_out_signal;
  std::int64_t deadline_unix_ms = 0;
  std::int64_t restore_wait_secs = 0;
};
std::string appx_recovery_script(const AppxRecoveryScriptValues& values);

// The watchdog texts the recovery script fills at run time by replacing
// __DEADLINE__, __SIGNAL__, __TIMED_OUT_SIGNAL__, __HELPER_PID__,
// __HELPER_STARTED__ and __SERVICES__ (each inside a single-quoted literal).
std::string deadline_watchdog_template();
std::string restore_watchdog_template();

// "-NoProfile -NonInteractive -EncodedCommand " and the script as UTF-16LE
// in Base64: an elevated process gets no -Command text we would have to
// quote through ShellExecute.
std::string encoded_command_arguments(std::string_view script);

// Starts the elevated process with `argument_line` and waits for it.
std::string elevated_recovery_launcher_script(std::string_view argument_line);

std::string add_appx_package_script(std::string_view package_path);

std::string msix_health_script(bool keep_running);

}  // namespace tvq::win_engine
