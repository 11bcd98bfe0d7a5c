#pragma once
// The localisation tunnel over WinHTTP's WebSocket (Windows only).

#include "codex-win-engine/src/i18n_tunnel.h"

namespace tvq::win_engine {

boost::asio::awaitable<I18nTunnelResult> open_winhttp_i18n_tunnel(const I18nProxyConfig& config,
                                                                  I18nOpenCanceller& cancel);

}  // namespace tvq::win_engine
