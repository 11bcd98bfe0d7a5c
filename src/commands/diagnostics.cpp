/*
 * Builds a diagnostics record from the manager state, the platform's install check, the log folder
 * and the clock. The command passes the real sources to collect_diagnostics, which loads the
 * settings once, asks for the install status of the host's platform, then picks the newest log and
 * reads its end. The warning and error lines are filtered from that same tail, so the tail must be
 * read first. Failures along the way become empty fields or fixed texts such as "unknown" instead
 * of ending the collection.
 */
#include "src/commands/diagnostics.h"

#include <fstream>

#include <fmt/format.h>

#include "src/app/shell/app_config.h"
#include "src/app/core/log_pruning.h"
#include "src/app/macos/mac_install.h"
#include "src/app/core/url_redaction.h"
#include "src/app/core/utf8.h"
#include "src/app/windows/win_update.h"
#include "logging/log.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_log.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;

std::string_view os_text(app::Platform platform) {
  switch (platform) {
    case app::Platform::Windows: return "windows";
    case app::Platform::Macos: return "macos";
    case app::Platform::Linux: return "linux";
    case app::Platform::Unknown: break;
  }
  return "unknown";
}

std::string_view arch_text(app::Arch arch) {
  switch (arch) {
    case app::Arch::X64: return "x86_64";
    case app::Arch::Arm64: return "aarch64";
    case app::Arch::Unknown: break;
  }
  return "unknown";
}

// The path's UTF-8 text when it has one that names the same path.
std::optional<std::string> exact_utf8(const fs::path& path) {
  // Validity alone is not enough: the text is turned back into a path and compared, so a name
  // whose conversion lost or replaced something gives nothing rather than the name of a different
  // file.
  std::string text = platform::path_to_utf8(path);
  if (!app::is_valid_utf8(text) || platform::path_from_utf8(text) != path) return std::nullopt;
  return text;
}

// Greater wins; a path without UTF-8 text is below every other, and of two
// equal ones the later entry wins.
bool ranks_at_least(const std::optional<std::string>& later, const std::optional<std::string>& earlier) {
  // With no text on either side this is true, so the later entry wins. With text only on the
  // earlier side it is false. Otherwise the strings compare by bytes, so "b.log" replaces "a.log"
  // but not the reverse.
  if (!later) return !earlier;
  return !earlier || *later >= *earlier;
}

// Picks the check by the host's platform and formats its answer as one line. A source left empty
// must be tested first, because calling an empty std::function throws; it yields a line with
// status=unknown instead.
std::string install_status(const state::ManagerState& state, const records::AppSettings& settings,
                           const DiagnosticsSources& sources) {
  switch (state.host.platform) {
    case app::Platform::Windows: {
      if (!sources.windows_provenance_state) return "windows status=unknown";
      // Only the install root matters to the answer.
      const WindowsUpdateContext context{
          .release_base = state.release_base,
          .install_root = settings.install_root,
          .manager_owned = true,
          .disable_codex_self_updates = false,
      };
      return install_status_line(sources.windows_provenance_state(context));
    }
    case app::Platform::Macos:
      if (!sources.macos_provenance_state) return "macos status=unknown";
      return install_status_line(sources.macos_provenance_state(state.mac_tools));
    case app::Platform::Linux:
    case app::Platform::Unknown: break;
  }
  return "unsupported platform";
}

// Whole seconds since the epoch. A clock set before 1970 gives a negative count, which is clamped
// to 0 because the unsigned cast would turn -1 into a huge number.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

WindowsInstallFacts windows_install_facts(const WindowsUpdateContext& context) {
  const records::WinInstallStatus status = app::windows_provenance_state(context);
  // found stays empty unless the check reports an install, and install_status_line relies on that
  // to leave out the source, version and path fields.
  WindowsInstallFacts facts{status.status, std::nullopt};
  if (status.installed) {
    facts.found = WindowsInstallFacts::Found{status.installed->source, status.installed->version, status.installed->path};
  }
  return facts;
}

MacInstallFacts mac_install_facts(const mac_engine::MacTools& tools) {
  const records::MacInstallStatus status = app::macos_provenance_state(tools);
  MacInstallFacts facts{status.status, std::nullopt};
  if (status.installed) {
    // The build is a number in the engine's record and becomes text here, so both platforms' facts
    // hold plain strings.
    facts.found = MacInstallFacts::Found{std::to_string(status.installed->build), status.installed->short_version,
                                         status.installed->path};
  }
  return facts;
}

DiagnosticsSources system_diagnostics_sources() {
  return DiagnosticsSources{
      .windows_provenance_state = windows_install_facts,
      .macos_provenance_state = mac_install_facts,
      .log_folder = []() -> std::optional<fs::path> {
        // A failed folder lookup becomes nothing and its error is dropped, so collect_diagnostics
        // leaves both the folder and the tail empty.
        auto folder = platform::app_log_folder();
        if (!folder) return std::nullopt;
        return std::move(*folder);
      },
      .clock = [] { return std::chrono::system_clock::now(); },
  };
}

std::string install_status_line(const WindowsInstallFacts& facts) {
  if (!facts.found) return fmt::format("windows status={}", facts.state);
  return fmt::format("windows status={} source={} version={} path={}", facts.state, facts.found->source,
                     facts.found->version, facts.found->path);
}

std::string install_status_line(const MacInstallFacts& facts) {
  if (!facts.found) return fmt::format("macos status={}", facts.state);
  return fmt::format("macos status={} build={} version={} path={}", facts.state, facts.found->build,
                     facts.found->version, facts.found->path);
}

// One pass over the folder that keeps the best candidate so far. The path text is computed once
// for each candidate and stored beside it, since it is needed again whenever a later file has the
// same write time.
std::optional<fs::path> newest_manager_log_file(const fs::path& folder) {
  struct Candidate {
    fs::path path;
    std::optional<std::string> text;
    fs::file_time_type written;
  };
  std::optional<Candidate> newest;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The error code form keeps a missing or unreadable folder from throwing: the loop then does not
  // start. An error while advancing ends it, and the best candidate found up to then is still
  // returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const auto name = exact_utf8(path.filename());
    if (!name || !app::is_manager_log_file(*name)) continue;
    // A folder of that name would win on time and leave the tail empty.
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    std::error_code time_error;
    const auto written = it->last_write_time(time_error);
    if (time_error) continue;
    Candidate candidate{path, exact_utf8(path), written};
    // Directory order is unspecified, so equal times need a rule of their own. If a.log and b.log
    // were written at the same tick, b.log wins whichever is listed first.
    if (!newest || written > newest->written ||
        (written == newest->written && ranks_at_least(candidate.text, newest->text))) {
      newest = std::move(candidate);
    }
  }
  if (!newest) return std::nullopt;
  return std::move(newest->path);
}

std::string read_log_tail(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return {};
  const bool cut = size > log_tail_window_bytes;
  // A 20,000 byte file starts at 20,000 - 16,384 = 3,616 and counts as cut. A file of exactly
  // 16,384 bytes starts at 0 and keeps its first line.
  const std::uintmax_t start = cut ? size - log_tail_window_bytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return {};
  // Read to the end, but never more than the window even if the file grew.
  std::string bytes(log_tail_window_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the window hits its end and sets the fail bit, which is normal here, so
  // only bad() counts as failure. gcount() then gives the real length and trims the zero filling.
  if (in.bad()) return {};
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A cut can also fall inside a multi-byte character. The replacement this causes sits in the
  // partial first line, which is removed below.
  std::string text = app::utf8_lossy(bytes);
  if (!cut) return text;
  const auto first_line_end = text.find('\n');
  // A cut window without a line break is one fragment of a longer line, so nothing of it is kept.
  if (first_line_end == std::string::npos) return {};
  return text.substr(first_line_end + 1);
}

// Walks the tail line by line, keeping file order. The last line counts even without a line break,
// and a CR before the break is dropped so logs with Windows line ends give the same text.
std::vector<std::string> recent_error_lines(std::string_view tail) {
  std::vector<std::string> lines;
  while (!tail.empty()) {
    const auto end = tail.find('\n');
    std::string_view line = tail.substr(0, end);
    tail = end == std::string_view::npos ? std::string_view() : tail.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("[ERROR]") != std::string_view::npos || line.find("[WARN]") != std::string_view::npos) {
      lines.emplace_back(line);
    }
  }
  if (lines.size() > recent_errors_limit) {
    // Removes from the front, where the oldest lines are: with 35 matches the first 5 go and the
    // last 30 stay in order.
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(recent_errors_limit));
  }
  return lines;
}

records::Diagnostics collect_diagnostics(const state::ManagerState& state, const DiagnosticsSources& sources) {
  const records::AppSettings settings = load_settings_for(state);
  records::Diagnostics d;
  d.update_source = std::string(records::update_source_text(settings.source));
  // A custom address of only white space counts as unset and leaves the host empty. Otherwise the
  // redacted form goes into the record, not the setting as typed.
  if (!app::trim_unicode(settings.custom_url).empty()) d.custom_source_host = app::redact_url(settings.custom_url);
  if (state.host.platform == app::Platform::Windows) d.windows_install_mode = settings.windows_install_mode;
  d.install_status = install_status(state, settings, sources);
  d.config_health = state.config_health();
  if (auto folder = sources.log_folder ? sources.log_folder() : std::nullopt) {
    d.logs_dir = app::utf8_lossy(platform::path_to_utf8(*folder));
    if (auto newest = newest_manager_log_file(*folder)) d.log_tail = read_log_tail(*newest);
  }
  // Takes its lines from the tail just read, so an error further back in the file does not appear,
  // and an empty tail gives an empty list.
  d.recent_errors = recent_error_lines(d.log_tail);
  d.app_version = std::string(app_config::version);
  d.os = std::string(os_text(state.host.platform));
  d.arch = std::string(arch_text(state.host.arch));
  d.locale = std::nullopt;
  d.generated_at_unix = sources.clock ? unix_seconds(sources.clock()) : 0;
  return d;
}

void get_diagnostics_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<>(call);
  if (!args) return call.response.reject_text(args.error());
  TVQ_INFO(commands_log_target, "collecting diagnostics");
  call.response.resolve(records::write_diagnostics(collect_diagnostics(context.state, system_diagnostics_sources())));
}

}  // namespace tvq::commands
