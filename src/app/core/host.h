#pragma once
// What host the manager runs on, where Codex's release feed lives, where
// Codex is installed by default and which language the window speaks.
// HostInfo is plain data so tests can describe a Windows or macOS host.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::app {

enum class Platform : std::uint8_t { Windows, Macos, Linux, Unknown };
enum class Arch : std::uint8_t { X64, Arm64, Unknown };

// "Windows", "Macos", "Linux", "Unknown".
std::string_view platform_name(Platform platform);
// "X64", "Arm64", "Unknown".
std::string_view arch_name(Arch arch);

struct HostInfo {
  std::string label;  // "Windows / X64"
  Arch arch = Arch::Unknown;
  Platform platform = Platform::Unknown;

  static HostInfo make(Platform platform, Arch arch);
  // The build target's platform and the machine's native processor.
  static HostInfo current();
  bool operator==(const HostInfo&) const = default;
};

// The platform this code runs on. Path texts follow its rules even where a
// test describes another host: the host decides which commands answer and
// which tools run, never how a path on this machine is spelled.
Platform running_platform();

struct ReleaseFeedUrls {
  std::string manifest;
  std::string checksums;
  std::string win;
  std::string win_x64;
  std::string win_arm64;
  std::string win_unpacked;
  std::string mac_arm64;
  std::string mac_intel;
};

// Every trailing "/" of the base is removed before the paths are appended.
ReleaseFeedUrls release_feed_urls(std::string_view base);

// The Windows package address for an architecture text.
const std::string& select_arch_urls(const ReleaseFeedUrls& urls,
                                    std::optional<std::string_view> architecture);

// The user folders the default location is built from.
struct UserFolders {
  std::optional<std::string> home;
  std::optional<std::string> local_app_data;  // Windows only
};
UserFolders current_user_folders();

std::string default_codex_location(const HostInfo& host, const UserFolders& folders);
std::string default_codex_location(const HostInfo& host);
// Stored as it is when the user's folders are unknown.
std::string_view default_codex_location_fallback(Platform platform);

enum class UiLanguage : std::uint8_t {
  English,
  SimplifiedChinese,
  TraditionalChinese,
  Japanese,
  Korean,
  French,
  German,
  Spanish,
  BrazilianPortuguese,
  Russian,
  Arabic,
};

UiLanguage ui_language(std::string_view tag);

// "en", "zh-CN", "zh-TW", "ja", "ko", "fr", "de", "es", "pt-BR", "ru", "ar".
std::string_view ui_language_label(UiLanguage language);

}  // namespace tvq::app
