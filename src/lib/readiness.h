#pragma once
// The readiness handshake with the front end of the main web view: every
// page load opens a generation with a fresh token, the page gets both, and
// the front end echoes them with `frontend_ready` or `frontend_failed`. A
// generation that gets no answer within 10 seconds falls back to native
// dialogs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "src/lib/shell_context.h"

namespace tvq {

inline constexpr std::string_view main_webview_label = "main";

inline constexpr std::string_view stale_ready_text = "stale frontend readiness token";
inline constexpr std::string_view stale_failure_text = "stale frontend failure token";

enum class PageLoadEvent { Started, Finished };

// The page-load hook; loads of web views other than "main" are ignored.
void on_page_load(ShellContext& shell, std::string_view webview_label, PageLoadEvent event);

void spawn_readiness_timeout(ShellContext& shell, std::uint64_t generation);
void readiness_timeout_task(ShellContext& shell, std::uint64_t generation);

// Bodies of the commands `frontend_ready` and `frontend_failed`; the error is
// the plain-text rejection.
std::expected<void, std::string> accept_frontend_ready(ShellContext& shell, std::string_view lang,
                                                       std::uint64_t generation,
                                                       std::string_view token);
std::expected<void, std::string> accept_frontend_failure(ShellContext& shell,
                                                         std::uint64_t generation,
                                                         std::string_view token);

}  // namespace tvq
