#pragma once
// The application's fixed description: identity, the one window, the web
// content's security policies and the deep-link scheme. Compiled in; nothing
// here is read from disk or changed at run time. The updater's feed and key
// are build configuration (app/build_config.h).

#include <array>
#include <string_view>

#include "platform/known_folders.h"
#include "platform/window_config.h"

namespace tvq::app_config {

inline constexpr std::string_view product_name = "Tessarin";
inline constexpr std::string_view executable_name = "zorv-tessarin";
inline constexpr std::string_view version = "0.5.9";
// The folders of the platform seams carry it as well.
inline constexpr std::string_view identifier = platform::app_identifier;

struct SemanticVersion {
  unsigned major;
  unsigned minor;
  unsigned patch;
};
inline constexpr SemanticVersion semantic_version{0, 5, 9};

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};
inline constexpr PackageInfo package_info{
    product_name, version, "zorvdev0",
    "A personal cross-platform manager for installing, updating, configuring, and theming the "
    "official Codex desktop app.",
    executable_name};

using WindowConfig = platform::WindowConfig;

inline constexpr WindowConfig main_window{
    .label = "main",
    .url = "index.html",
    .title = product_name,
    .width = 400,
    .height = 640,
    .center = true,
    .resizable = false,
    .decorations = false,
    .transparent = true,
    .shadow = false,
    .visible = false,
    .create_at_start = false,
    .minimizable = true,
    .maximizable = true,
    .closable = true,
    .focus = true,
    .always_on_top = false,
    .skip_taskbar = false,
    .drag_drop = true,
    .zoom_hotkeys = false,
    .devtools_in_release = false,
};

inline constexpr std::array windows{main_window};

constexpr const WindowConfig* find_window(std::string_view label) {
  for (const auto& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// The page is served from our own origin; the asset and IPC origins below
// are the http origins the policies name for those protocols. WebView2
// serves a program's own answers only over http(s), so on Windows the
// origin is http on a host of ours (a .localhost name never leaves the
// machine); WebKitGTK takes a scheme of ours.
#if defined(_WIN32)
inline constexpr std::string_view app_scheme = "http";
inline constexpr std::string_view app_host = "tessarin.localhost";
inline constexpr std::string_view app_origin = "http://tessarin.localhost";
#else
inline constexpr std::string_view app_scheme = "tessarin";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "tessarin://localhost";
#endif
inline constexpr std::string_view asset_protocol_origin = "http://asset.localhost";
inline constexpr std::string_view ipc_origin = "http://ipc.localhost";

inline constexpr std::string_view dev_server_host = "127.0.0.1";
inline constexpr unsigned dev_server_port = 1420;
inline constexpr std::string_view dev_server_url = "http://127.0.0.1:1420/";
inline constexpr std::string_view frontend_dist = "../dist";

#define TVQ_CSP_HEAD                                           \
  "default-src 'self'; script-src 'self'; "                    \
  "img-src 'self' data: asset: http://asset.localhost; "       \
  "style-src 'self' 'unsafe-inline'; font-src 'self'; "        \
  "connect-src 'self' ipc: http://ipc.localhost"
#define TVQ_CSP_TAIL \
  "; base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'"

inline constexpr std::string_view production_csp = TVQ_CSP_HEAD TVQ_CSP_TAIL;
inline constexpr std::string_view development_csp =
    TVQ_CSP_HEAD " http://127.0.0.1:1420 ws://127.0.0.1:1420 ws://localhost:1420" TVQ_CSP_TAIL;

#undef TVQ_CSP_HEAD
#undef TVQ_CSP_TAIL

inline constexpr std::string_view deep_link_scheme = "zorvcodex";

// Bundle icons, relative to the configuration folder, in bundle order.
inline constexpr std::array<std::string_view, 5> bundle_icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

// The operating system and processor the program was built for, as the
// start-up line names them.
#if defined(_WIN32)
inline constexpr std::string_view build_os = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view build_os = "macos";
#else
inline constexpr std::string_view build_os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view build_arch = "aarch64";
#else
inline constexpr std::string_view build_arch = "unknown";
#endif

// Log targets of the shell and of the application modules.
inline constexpr std::string_view shell_log_target = "zorv_tessarin_lib";

}  // namespace tvq::app_config
