#pragma once
// A start as a simulated host (src/tests/simulated_windows_host.h,
// src/tests/simulated_macos_host.h) from a JSON settings file: the command
// driver reads it, and so does the program itself in builds with test
// automation. Test code only. The file's keys:
//   "stateFolder"   the folder a test's simulated host keeps (its stand-in
//                   tools, recorded activations, the user's persistent
//                   environment)
//   "caBundle"      optional: the test CA the loopback mirror is trusted by
//   "releaseBase"   the built-in release feed (a loopback mirror's base:
//                   custom sources rightly refuse local addresses)
//   "folderDialog"  what every folder dialog answers: a path, or null for a
//                   cancel; read at each dialog, so a test may change it
//   "fileDialog"    the same for every file dialog
//   "releaseMirror" optional: the host (and port) serving both the release
//                   listing and its downloads
//   "appcastUrl"    optional, macOS: Codex's update feed (a loopback
//                   mirror's) in place of the build's; its archives are
//                   trusted through "caBundle" too
//   "skinPort"      optional: the DevTools port the skin runtime uses in
//                   place of the program's (a test's free port)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "src/app/core/host.h"
#include "src/app/core/service_addresses.h"
#include "platform/file_pickers.h"
#include "platform/path_text.h"
#include "src/state/manager_state.h"
#include "src/tests/simulated_macos_host.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/process.h"

namespace tvq::test {

struct SimulatedHostStart {
  app::Platform platform;
  std::filesystem::path settings_file;
  std::filesystem::path state_folder;
  std::optional<std::string> ca_bundle;
  std::string release_base;
  std::optional<std::string> release_mirror;
  std::optional<std::uint16_t> skin_port;
};

inline std::optional<nlohmann::json> read_host_settings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

inline std::optional<std::string> host_settings_text(const nlohmann::json& settings, const char* key) {
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The host the file `named` by `variable` describes: none when the name is
// empty or absent; why not when the file cannot be used.
inline std::expected<std::optional<SimulatedHostStart>, std::string> simulated_host_start(
    const char* variable, const std::optional<std::string>& named, app::Platform platform) {
  if (!named || named->empty()) return std::nullopt;
  const std::filesystem::path file = platform::path_from_utf8(*named);
  const auto settings = read_host_settings(file);
  const auto folder = settings ? host_settings_text(*settings, "stateFolder") : std::nullopt;
  const auto base = settings ? host_settings_text(*settings, "releaseBase") : std::nullopt;
  if (!folder || !base) {
    return std::unexpected(
        fmt::format("{} must name a JSON object with the texts \"stateFolder\" and \"releaseBase\"", variable));
  }
  std::optional<std::uint16_t> skin_port;
  if (const auto port = settings->find("skinPort");
      port != settings->end() && port->is_number_unsigned() && port->get<std::uint64_t>() >= 1 &&
      port->get<std::uint64_t>() <= 65535) {
    skin_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return SimulatedHostStart{platform,
                            file,
                            platform::path_from_utf8(*folder),
                            host_settings_text(*settings, "caBundle"),
                            *base,
                            host_settings_text(*settings, "releaseMirror"),
                            skin_port};
}

// Folder dialogs answered from the settings file's "folderDialog", every
// other dialog from its "fileDialog".
class SettingsFileDialogs final : public platform::FilePickers {
 public:
  explicit SettingsFileDialogs(std::filesystem::path settings_file) : settings_file_(std::move(settings_file)) {}

  void pick(platform::PickRequest request, platform::PickAnswer answer) override {
    std::optional<std::string> folder;
    if (const auto settings = read_host_settings(settings_file_)) {
      folder = host_settings_text(*settings, request.kind == platform::PickKind::Folder ? "folderDialog" : "fileDialog");
    }
    TVQ_INFO("simulated_host", "dialog title={} start={} answer={}", request.title,
             request.starting_folder ? platform::path_to_utf8(*request.starting_folder) : std::string("none"),
             folder.value_or("cancel"));
    if (!folder) return answer.answer(std::nullopt);
    answer.answer(platform::PickedEntry(platform::path_from_utf8(*folder)));
  }

 private:
  std::filesystem::path settings_file_;
};

// Sets the process variables the host's tools are found by (curl's CA
// bundle, WINDIR where PowerShell is found): call it before any thread starts.
inline void enter_simulated_host(const SimulatedHostStart& host) {
  if (host.ca_bundle) tvq::testing::set_process_env("CURL_CA_BUNDLE", *host.ca_bundle);
  // The macOS update archives come through the program's own client, which
  // trusts a further authority only when told.
  if (host.platform == app::Platform::Macos && host.ca_bundle && !app::service_addresses().extra_ca_file) {
    auto addresses = app::service_addresses();
    addresses.extra_ca_file = platform::path_from_utf8(*host.ca_bundle);
    app::install_test_service_addresses(std::move(addresses));
  }
  if (host.platform == app::Platform::Windows) {
    tvq::testing::set_process_env("WINDIR", platform::path_to_utf8(host.state_folder / "Windows"));
  }
}

// The manager state of the host (after enter_simulated_host).
inline std::unique_ptr<state::ManagerState> simulated_host_state(const SimulatedHostStart& host) {
  const auto environment = std::make_shared<FileUserEnvironment>(host.state_folder / "user-environment.json");
  if (host.platform == app::Platform::Macos) {
    auto sources = simulated_macos_sources(host.state_folder, host.release_base, environment);
    if (const auto settings = read_host_settings(host.settings_file)) {
      if (auto appcast = host_settings_text(*settings, "appcastUrl")) sources.mac_update_source.appcast_url = *appcast;
    }
    if (host.release_mirror) {
      sources.release_mirror.api_host = *host.release_mirror;
      sources.release_mirror.web_host = *host.release_mirror;
    }
    return std::make_unique<state::ManagerState>(std::move(sources));
  }
  auto sources = simulated_windows_sources(host.state_folder, host.release_base, environment);
  if (host.release_mirror) {
    sources.release_mirror.api_host = *host.release_mirror;
    sources.release_mirror.web_host = *host.release_mirror;
  }
  return std::make_unique<state::ManagerState>(std::move(sources));
}

}  // namespace tvq::test
