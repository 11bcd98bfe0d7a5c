#pragma once
// A trial of a skin on the running Codex and taking it back. The try-on
// needs Codex answering on its DevTools port: it changes Codex's own
// appearance live when the skin's native block is usable (keeping the
// settings from before the first trial in the stash) and hands the skin to
// the daemon. The cancel takes the skin out of every page and puts the
// stashed settings back: through the renderer when Codex answers on the
// port, into config.toml when Codex is stopped, and not at all while Codex
// runs without the port (the stash stays for a later attempt).

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/settings_records.h"
#include "src/app/skins/skin_flows.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view codex_not_debuggable_text = "codex-not-debuggable: Codex 未以调试模式运行";
inline constexpr std::string_view cancel_needs_port_text =
    "Codex 正在运行但没有调试端口，暂时无法撤销原生试穿——退出 Codex 后重试，或使用完全恢复";

// The skin `reference` tried on the running Codex; nothing is changed when
// Codex does not answer on the port.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> try_on_theme(const SkinFlowContext& flow,
                                                                               records::AppSettings settings,
                                                                               std::string reference);

// The daemon shows no skin whatever follows; the stash is deleted once its
// settings are back.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> cancel_try_on(const SkinFlowContext& flow);

}  // namespace tvq::app
