#pragma once
// Fences the main web view in: top-level navigation only within the app's
// own origin, and never a new window.

#include <string_view>

namespace tvq::app {

// The host under which the embedded front end is served to the web view.
inline constexpr std::string_view app_protocol_host = "localhost";

// True when `url` is the application's own origin: the given custom-protocol
// scheme and host, no credentials, and no port other than the scheme's
// default (http 80, https 443; a scheme without a default admits none).
bool is_app_navigation_host(std::string_view url, std::string_view scheme,
                            std::string_view host = app_protocol_host);

enum class NavigationVerdict { Allow, Block };

// The main web view's navigation handler; logs every block.
NavigationVerdict guard_top_level_navigation(std::string_view url, std::string_view scheme,
                                             std::string_view host = app_protocol_host);

// The main web view's new-window handler: logs and always refuses.
NavigationVerdict guard_new_window_request(std::string_view url);

}  // namespace tvq::app
