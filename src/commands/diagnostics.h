#pragma once
// The diagnostics record a user copies into a support request: version and
// host, the update settings that matter, the installed Codex, configuration
// health, and the tail of the newest manager log with its warning and error
// lines. Collecting never fails and never changes anything.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-mac-engine/src/tools.h"
#include "records/shell_records.h"
#include "src/commands/command_context.h"
#include "src/commands/update_context.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

inline constexpr std::uint64_t log_tail_window_bytes = 16'384;
inline constexpr std::size_t recent_errors_limit = 30;

// What the Windows engine's provenance check answers: the state ("none",
// "external" or "managed") and the install it found.
struct WindowsInstallFacts {
  struct Found {
    std::string source;  // "msix" or "portable"
    std::string version;
    std::string path;
  };
  std::string state;
  std::optional<Found> found;
};

struct MacInstallFacts {
  struct Found {
    std::string build;
    std::string version;
    std::string path;
  };
  std::string state;
  std::optional<Found> found;
};

struct DiagnosticsSources {
  // Empty while the platform's install code is not linked in.
  std::function<WindowsInstallFacts(const WindowsUpdateContext&)> windows_provenance_state;
  std::function<MacInstallFacts(const mac_engine::MacTools&)> macos_provenance_state;
  std::function<std::optional<std::filesystem::path>()> log_folder;
  std::function<std::chrono::system_clock::time_point()> clock;
};

// The Windows and macOS install detections, the shell's log folder and the
// system clock.
DiagnosticsSources system_diagnostics_sources();

// The Windows detection's answer in the form the status line needs.
WindowsInstallFacts windows_install_facts(const WindowsUpdateContext& context);
// The macOS provenance state's answer in that form.
MacInstallFacts mac_install_facts(const mac_engine::MacTools& tools);

std::string install_status_line(const WindowsInstallFacts& facts);
std::string install_status_line(const MacInstallFacts& facts);

// The newest manager log file of the folder (equal times: the greater path
// text, a path that is not UTF-8 lowest); nothing when there is none.
std::optional<std::filesystem::path> newest_manager_log_file(const std::filesystem::path& folder);

// The last 16,384 bytes of the file as UTF-8 (invalid sequences replaced);
// a cut window loses its first, partial line. Empty on any failure.
std::string read_log_tail(const std::filesystem::path& file);

// The lines of the tail that carry "[ERROR]" or "[WARN]", the newest 30.
std::vector<std::string> recent_error_lines(std::string_view tail);

records::Diagnostics collect_diagnostics(const state::ManagerState& state, const DiagnosticsSources& sources);

void get_diagnostics_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
