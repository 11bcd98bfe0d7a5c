#pragma once
// The skin runtime's own client for the DevTools HTTP endpoints on the
// loopback debugging port (`/json/version`, `/json/list`). It is not a
// general HTTP client: one fixed GET on a fresh connection, a 200 answer with
// a bounded Content-Length body, and a precise refusal for anything else.
// The peer keeps the connection open after the body, so the body is read by
// its declared length, never to the end of the stream.
//
// The operations are awaitables on the caller's executor; each owns its
// connection, and cancelling one (or its deadline passing) closes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

inline constexpr std::size_t cdp_read_chunk = 8192;
inline constexpr std::size_t cdp_max_head_bytes = 65536;
inline constexpr std::size_t cdp_max_body_bytes = 8388608;

inline constexpr std::chrono::milliseconds cdp_version_limit{1200};
inline constexpr std::chrono::milliseconds cdp_target_list_limit{2000};

using CdpBody = std::expected<std::string, ThemeEngineError>;

// One GET of `path` from 127.0.0.1:`port`; the body bytes, exactly
// Content-Length of them. No deadline: callers use http_get_with_timeout.
// A cancellation ends it at whichever step it comes, provided it comes on the
// GET's own strand (or single thread); from another thread it may be lost.
boost::asio::awaitable<CdpBody> cdp_http_get(std::uint16_t port, std::string path);

// The same GET raced against now + `limit`: "GET {path} timed out" when the
// deadline wins. A limit too large to add to now means no deadline. The GET
// and its deadline run on a strand of their own, so the caller's executor may
// be a pool of several threads.
boost::asio::awaitable<CdpBody> http_get_with_timeout(std::uint16_t port, std::string path,
                                                     std::chrono::nanoseconds limit);

// True when a DevTools endpoint answers `/json/version` on the port within
// `limit` with an object naming a string `webSocketDebuggerUrl` or
// `Browser`. Never fails.
boost::asio::awaitable<bool> devtools_port_ready(std::uint16_t port,
                                                 std::chrono::nanoseconds limit = cdp_version_limit);

}  // namespace tvq::theme
