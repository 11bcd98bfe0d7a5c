#pragma once
// Starting the installed Codex and closing a running MSIX Codex. A portable
// copy starts as an ordinary child; an MSIX copy is activated by its
// application user model id. Log target codex_win_engine::sys.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/i18n_proxy_state.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::InstalledWindowsCodex;

inline constexpr std::string_view codex_launch_language = "zh-CN";
// A portable Codex that lives this long counts as launched.
inline constexpr std::chrono::seconds codex_early_exit_window{3};

struct CodexLaunchOptions {
  // Passed whenever present, even empty.
  std::optional<std::string> proxy_pac_url;
  // Remote debugging on the loopback address.
  std::optional<std::uint16_t> debug_port;
  // Keeps Codex's own updater off for this launch.
  bool disable_self_update = false;
  // Further variables for a portable child, set or (without a value)
  // removed after the above; a packaged app takes no environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // How long a portable child must live to count as launched. A copy that
  // exits sooner is a failed launch; the wait ends as soon as it exits.
  std::chrono::nanoseconds early_exit_window = codex_early_exit_window;
};

// Debugging address and port, language, and the PAC address when given.
std::vector<std::string> codex_launch_args(std::uint16_t port, const std::optional<std::string>& proxy_pac_url);

// The arguments of one launch: `codex_launch_args` with a debug port, else
// the language and the PAC address when given.
std::vector<std::string> codex_launch_arguments(const CodexLaunchOptions& options);

// What activates a packaged app: (AUMID, argument line) to the started
// process id.
using MsixActivator =
    std::function<std::expected<std::uint32_t, WinEngineError>(std::string_view aumid, std::string_view arguments)>;
// The system's activation manager.
MsixActivator system_msix_activator();

std::string activation_lookup_script(std::string_view package_family_name);
std::string msix_install_location_script();

std::expected<void, WinEngineError> activate_msix_codex(const InstalledWindowsCodex& installed,
                                                        std::string_view argument_line,
                                                        const MsixActivator& activator);

std::expected<void, WinEngineError> launch_codex(const InstalledWindowsCodex& installed,
                                                 const CodexLaunchOptions& options, const MsixActivator& activator);
inline std::expected<void, WinEngineError> launch_codex(const InstalledWindowsCodex& installed,
                                                        const CodexLaunchOptions& options) {
  return launch_codex(installed, options, system_msix_activator());
}

// Closes every process of the registered Codex package's folder, giving its
// windows `grace` to close. No package, no folder, or a failed lookup close
// nothing and succeed.
std::expected<void, WinEngineError> close_msix_codex_processes(std::chrono::seconds grace);

// The proxy's start, made once: concurrent first callers wait for the one
// start, and a failed start is never retried.
class I18nProxyCell {
 public:
  explicit I18nProxyCell(std::function<I18nProxyState()> start) : start_(std::move(start)) {}
  // "http://127.0.0.1:{port}/proxy.pac", or "" when the proxy does not listen.
  std::string pac_url();

 private:
  std::function<I18nProxyState()> start_;
  std::once_flag once_;
  I18nProxyState state_;
};

// The program's proxy start: the build's configuration listening on
// `listen_port`, and this system's tunnel.
I18nProxyState start_i18n_proxy(std::uint16_t listen_port);

// The process's one cell around `start_i18n_proxy`: the first call's port
// is the one the proxy listens on for the rest of the process.
std::string i18n_proxy_pac_url(std::uint16_t listen_port);

}  // namespace tvq::win_engine
