#pragma once
// Starting the installed Codex on a Mac through /usr/bin/open (the tool
// table's `open`), without waiting for it. Log target
// zorv_tessarin_lib::app::mac_update.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "codex-mac-engine/src/tools.h"
#include "codex-win-engine/src/launch.h"
#include "src/app/core/service_addresses.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/core/host.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view mac_nothing_to_launch_text = "没有可打开的 Codex";

// What a launch needs besides the tools: the switch that keeps Codex's
// updater off and where the localisation proxy's PAC address comes from.
struct MacLaunchTools {
  const CodexSelfUpdateSwitch& self_update;
  // The process's proxy (started on first use) unless another is given.
  std::function<std::string()> proxy_pac_url = app::i18n_proxy_pac_url;
};

// "open -n -a <bundle> --args --lang=zh-CN --proxy-pac-url=<address>" (the
// last also with an empty address). With `disableCodexSelfUpdates` on, the
// switch is applied first (its failure stops the launch) and the child
// alone gets CODEX_SPARKLE_ENABLED=false; with it off the child gets no
// such variable, whatever the manager inherited.
std::expected<void, errors::ManagerError> launch_macos_codex(const mac_engine::MacTools& tools, const HostInfo& host,
                                                             const MacLaunchTools& launch);

// Ends every process that runs from `bundle`, asking first and forcing once
// the close deadline has passed ("退出 Codex 失败: {}" when one stays).
std::expected<void, errors::ManagerError> close_macos_codex(const std::filesystem::path& bundle);

// The plain restart: closes what runs from the Codex that a launch would
// open, then opens it as launch_macos_codex does. No Codex: the launch's
// "没有可打开的 Codex", nothing closed.
std::expected<void, errors::ManagerError> restart_macos_codex(const mac_engine::MacTools& tools, const HostInfo& host,
                                                              const MacLaunchTools& launch);

}  // namespace tvq::app
