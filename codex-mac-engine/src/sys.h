#pragma once
// Questions about Codex app bundles answered by the macOS system tools, and
// small HTTPS texts fetched through the system's curl. Every operation
// blocks until its tool ends (or its deadline passes) and none raises: a
// tool that cannot start, fails or runs out of time gives an absent value,
// `false`, or an Io error, as each operation says. On a system without the
// tools (Windows) every operation gives that answer. Log target
// codex_mac_engine::sys.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-mac-engine/src/error.h"
#include "codex-mac-engine/src/tools.h"

namespace tvq::mac_engine {

// The engine's own download flags, separate from the operation lock's. No
// routine of this engine downloads, so nothing sets the active flag.
inline std::atomic<bool> MAC_ENGINE_DOWNLOAD_ACTIVE{false};
inline std::atomic<bool> MAC_ENGINE_DISCARD_PARTIAL{false};
inline std::atomic<bool> MAC_ENGINE_STOP_REQUESTED{false};

// With an engine download running: asks it to stop and drop its partial
// file, and answers true. Otherwise changes nothing and answers false.
bool request_mac_download_cancel();

struct MacCodexCandidate {
  std::string path;  // as built from base folder and bundle name
  std::uint64_t build = 0;
  bool operator==(const MacCodexCandidate&) const = default;
};

inline constexpr std::string_view codex_bundle_identifier = "com.openai.codex";
inline constexpr std::uint64_t mac_text_cap_bytes = 8'388'608;

// How curl reaches the network: `System` leaves it to curl's environment,
// `Direct` uses no proxy, `Custom` the given proxy URL for every host.
struct MacDownloadProxy {
  enum class Kind : std::uint8_t { System, Direct, Custom };
  Kind kind = Kind::System;
  std::string url;  // Custom only

  static MacDownloadProxy system() { return {Kind::System, {}}; }
  static MacDownloadProxy direct() { return {Kind::Direct, {}}; }
  static MacDownloadProxy custom(std::string url) { return {Kind::Custom, std::move(url)}; }
  bool operator==(const MacDownloadProxy&) const = default;
};

// A key of "<bundle>/Contents/Info.plist" through PlistBuddy, trimmed;
// absent when the file's metadata cannot be read (no tool runs), the tool
// fails, or the value is empty.
std::optional<std::string> plist_value(const MacTools& tools, std::string_view bundle_path, std::string_view key);

// The bundle when its identifier is Codex's and its CFBundleVersion an
// unsigned 64-bit decimal (common/unsigned_decimal.h).
std::optional<MacCodexCandidate> codex_bundle_candidate(const MacTools& tools, std::string_view bundle_path);

// Codex.app and ChatGPT.app under the system's applications folder, then
// under "$HOME/Applications" (when HOME is set and valid UTF-8), in that
// order.
std::vector<MacCodexCandidate> macos_codex_candidates(const MacTools& tools);

// The first candidate; with several, a warning lists them all.
std::optional<MacCodexCandidate> prefer_canonical_codex_install(const MacTools& tools);

// "x86_64" when the executable holds it, else lipo's first architecture.
std::optional<std::string> app_architecture(const MacTools& tools, std::string_view bundle_path);

// A backslash before each of $ ( ) * + . ? [ ] \ ^ { } |.
std::string escape_pattern(std::string_view text);

// Whether a process's command line begins with the bundle's executable path
// followed by a space or its end.
bool codex_running_from(const MacTools& tools, std::string_view bundle_path);

// Whether a bundle of this name runs from macOS's App Translocation area.
bool translocated_instance_running(const MacTools& tools, std::string_view bundle_path);

std::vector<std::string> mac_curl_proxy_args(const MacDownloadProxy& proxy);

// Only "https://" URLs, also on redirects; at most 8 MiB of UTF-8, returned
// untrimmed.
std::expected<std::string, MacEngineError> fetch_mac_text(const MacTools& tools, std::string_view url,
                                                          const MacDownloadProxy& proxy);

}  // namespace tvq::mac_engine
