/*
 * Maps what the platform layer reports about the machine to this program's own enums, and derives
 * texts and choices from them: the host label, release feed addresses, the default Codex folder
 * and the window language. HostInfo::current probes the machine while make builds the same record
 * from given values, and default_codex_location likewise has one form that looks up the user's
 * folders and one that takes them. Unrecognised input ends in a fallback value, not an error.
 */
#include "src/app/core/host.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "platform/host_probe.h"
#include "platform/known_folders.h"

namespace tvq::app {
namespace {

// Other leaves the switch and becomes Unknown, as does a value outside the enum.
Platform platform_of(platform::OsFamily os) {
  switch (os) {
    case platform::OsFamily::Windows:
      return Platform::Windows;
    case platform::OsFamily::Macos:
      return Platform::Macos;
    case platform::OsFamily::Linux:
      return Platform::Linux;
    case platform::OsFamily::Other:
      break;
  }
  return Platform::Unknown;
}

// Windows records every processor other than ARM64 as X64 (an x86 machine
// runs the x64 package through emulation); elsewhere an unknown processor
// stays Unknown.
Arch arch_of(Platform host, platform::CpuArch cpu) {
  switch (cpu) {
    case platform::CpuArch::X64:
      return Arch::X64;
    case platform::CpuArch::Arm64:
      return Arch::Arm64;
    case platform::CpuArch::Other:
      break;
  }
  return host == Platform::Windows ? Arch::X64 : Arch::Unknown;
}

// Appends the parts with one separator before each, adding none where the base already ends in
// one.
std::string join(std::string base, std::initializer_list<std::string_view> parts) {
  // Follows the running system, not the host being described: a Windows HostInfo used on macOS
  // still gets "/" between the parts.
  const char separator = running_platform() == Platform::Windows ? '\\' : '/';
  for (std::string_view part : parts) {
    // A "/" at the end counts on Windows too, so "C:/" plus "Programs" gives "C:/Programs". An
    // empty base gets a leading separator.
    if (base.empty() || (base.back() != separator && base.back() != '/')) base += separator;
    base += part;
  }
  return base;
}

}  // namespace

std::string_view platform_name(Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return "Windows";
    case Platform::Macos:
      return "Macos";
    case Platform::Linux:
      return "Linux";
    case Platform::Unknown:
      break;
  }
  return "Unknown";
}

std::string_view arch_name(Arch arch) {
  switch (arch) {
    case Arch::X64:
      return "X64";
    case Arch::Arm64:
      return "Arm64";
    case Arch::Unknown:
      break;
  }
  return "Unknown";
}

HostInfo HostInfo::make(Platform platform, Arch arch) {
  // The braces fill the fields in declaration order, label, arch, platform, which is not the order
  // of the parameters.
  return {fmt::format("{} / {}", platform_name(platform), arch_name(arch)), arch, platform};
}

Platform running_platform() { return platform_of(platform::current_os()); }

HostInfo HostInfo::current() {
  const Platform platform = running_platform();
  // The platform is needed first because arch_of reads an unrecognised processor differently on
  // Windows.
  return make(platform, arch_of(platform, platform::native_cpu_arch()));
}

ReleaseFeedUrls release_feed_urls(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Captures base by reference after the trimming above, so "host//" and "host" both give
  // "host/latest/win".
  const auto url = [&](std::string_view path) { return fmt::format("{}{}", base, path); };
  // Filled by position: this order must match the fields of ReleaseFeedUrls. All of them are
  // strings, so a swapped pair would still compile.
  return {url("/latest/manifest"),   url("/latest/checksums"),  url("/latest/win"),
          url("/latest/win-x64"),    url("/latest/win-arm64"),  url("/latest/win-unpacked"),
          url("/latest/mac-arm64"),  url("/latest/mac-intel")};
}

// Returns a reference into urls, which must outlive the result. No architecture, or one not
// recognised, selects the general win address.
const std::string& select_arch_urls(const ReleaseFeedUrls& urls,
                                    std::optional<std::string_view> architecture) {
  if (!architecture) return urls.win;
  // Trimmed and lowered first, so " AMD64 " selects win_x64.
  const std::string arch = common::ascii_lower(common::trim_unicode(*architecture));
  if (arch == "x64" || arch == "amd64" || arch == "x86_64") return urls.win_x64;
  if (arch == "arm64" || arch == "aarch64") return urls.win_arm64;
  return urls.win;
}

// A folder that the platform cannot name stays nullopt, which default_codex_location answers with
// its fallback text.
UserFolders current_user_folders() {
  UserFolders folders;
  if (auto home = platform::home_folder()) folders.home = home->string();
  if (auto local = platform::local_app_data_folder()) folders.local_app_data = local->string();
  return folders;
}

// The Windows and macOS texts hold an unexpanded variable or "~"; they are not paths that can be
// opened as they stand.
std::string_view default_codex_location_fallback(Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return "%LOCALAPPDATA%\\Programs\\Codex";
    case Platform::Macos:
      return "~/Applications/Codex.app";
    default:
      return "Codex";
  }
}

// Each platform needs just its own folder: local_app_data on Windows, home on macOS. When that one
// is missing the case breaks out to the fallback. With home "/Users/a" on a Mac the result is
// "/Users/a/Applications/Codex.app".
std::string default_codex_location(const HostInfo& host, const UserFolders& folders) {
  switch (host.platform) {
    case Platform::Windows:
      if (!folders.local_app_data) break;
      return join(common::utf8_lossy(*folders.local_app_data), {"Programs", "Codex"});
    case Platform::Macos:
      if (!folders.home) break;
      return join(common::utf8_lossy(*folders.home), {"Applications", "Codex.app"});
    default:
      break;
  }
  return std::string(default_codex_location_fallback(host.platform));
}

std::string default_codex_location(const HostInfo& host) {
  return default_codex_location(host, current_user_folders());
}

// Matches whole tags only, after trimming and lowering: "ZH-Hans" is Simplified Chinese, but "zh",
// "pt" and "fr-CA" fall to English.
UiLanguage ui_language(std::string_view tag) {
  const std::string t = common::ascii_lower(common::trim_unicode(tag));
  if (t == "zh-cn" || t == "zh-hans") return UiLanguage::SimplifiedChinese;
  if (t == "zh-tw" || t == "zh-hant") return UiLanguage::TraditionalChinese;
  if (t == "ja") return UiLanguage::Japanese;
  if (t == "ko") return UiLanguage::Korean;
  if (t == "fr") return UiLanguage::French;
  if (t == "de") return UiLanguage::German;
  if (t == "es") return UiLanguage::Spanish;
  if (t == "pt-br") return UiLanguage::BrazilianPortuguese;
  if (t == "ru") return UiLanguage::Russian;
  if (t == "ar") return UiLanguage::Arabic;
  return UiLanguage::English;
}

// The labels map back through ui_language to the same value, so a new language needs a line in
// both functions.
std::string_view ui_language_label(UiLanguage language) {
  switch (language) {
    case UiLanguage::English: return "en";
    case UiLanguage::SimplifiedChinese: return "zh-CN";
    case UiLanguage::TraditionalChinese: return "zh-TW";
    case UiLanguage::Japanese: return "ja";
    case UiLanguage::Korean: return "ko";
    case UiLanguage::French: return "fr";
    case UiLanguage::German: return "de";
    case UiLanguage::Spanish: return "es";
    case UiLanguage::BrazilianPortuguese: return "pt-BR";
    case UiLanguage::Russian: return "ru";
    case UiLanguage::Arabic: return "ar";
  }
  // Reached only by a value outside the enum, since the switch names each language.
  return "en";
}

}  // namespace tvq::app
