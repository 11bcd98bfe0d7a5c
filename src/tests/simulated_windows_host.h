#pragma once
// A Windows host simulated on this machine. Files, processes, provenance and
// settings are real; only what Windows alone has stands in:
// - PowerShell is the stand-in program in the sandbox's System32 (found
//   through WINDIR), answering from a small world this helper keeps: the
//   registered OpenAI.Codex package, or none; the capability probe (a
//   healthy, unmetered machine unless a test says otherwise); the
//   signature verdict of each package file a test names (any other file's
//   check fails to run);
// - activating a packaged app is written to a file, not performed;
// - the user's persistent environment is a file.
// Paths follow this machine's rules: the install root is a sandbox folder.
// The files live in the sandbox so a driver process can share them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/authenticode.h"
#include "codex-win-engine/src/capability.h"
#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/publisher_id.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/powershell.h"
#include "records/win_engine_records.h"
#include "src/app/config_health.h"
#include "src/app/host.h"
#include "src/app/paths.h"
#include "src/platform/path_text.h"
#include "src/platform/user_environment.h"
#include "src/state/manager_state.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::test {

// The user's persistent environment as a JSON object in a file; a file
// "<file>.fail" beside it makes every write fail with its text.
class FileUserEnvironment final : public platform::UserEnvironment {
 public:
  explicit FileUserEnvironment(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<platform::VariableWrite, std::string> set_variable(std::string_view name,
                                                                   std::optional<std::string_view> value) override {
    std::lock_guard lock(mutex_);
    if (std::filesystem::exists(failure_file())) return std::unexpected(testing::read_file(failure_file()));
    nlohmann::json variables = read();
    if (value) {
      variables[std::string(name)] = std::string(*value);
    } else {
      variables.erase(std::string(name));
    }
    testing::write_file(file_, variables.dump());
    return platform::VariableWrite{.persisted = true, .announced = true};
  }

  std::optional<std::string> value(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json variables = read();
    if (!variables.contains(std::string(name))) return std::nullopt;
    return variables[std::string(name)].get<std::string>();
  }
  bool written() const { return std::filesystem::exists(file_); }
  void fail_with(const std::string& text) const { testing::write_file(failure_file(), text); }

 private:
  std::filesystem::path failure_file() const { return std::filesystem::path(file_).concat(".fail"); }
  nlohmann::json read() const {
    if (!std::filesystem::exists(file_)) return nlohmann::json::object();
    return nlohmann::json::parse(testing::read_file(file_));
  }

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

// One activation: the application id and the argument line, one JSON array
// per line of the file.
inline win_engine::MsixActivator recording_activator(std::filesystem::path file) {
  return [file = std::move(file)](std::string_view aumid,
                                  std::string_view arguments) -> std::expected<std::uint32_t, win_engine::WinEngineError> {
    std::ofstream(file, std::ios::binary | std::ios::app) << nlohmann::json::array({aumid, arguments}).dump() << '\n';
    return 4242;
  };
}

inline constexpr std::string_view simulated_family_name = "OpenAI.Codex_2p2nqsd0c76g0";

// The manager state of a Windows host simulated in `folder`: activations
// are recorded in "<folder>/activations.log", the lock file goes to
// "<folder>/run" without a data folder. The command driver builds its state
// from the same folder a test's host keeps.
inline state::ManagerStateSources simulated_windows_sources(const std::filesystem::path& folder,
                                                            std::string release_base,
                                                            std::shared_ptr<platform::UserEnvironment> environment) {
  return state::ManagerStateSources{
      .host = app::HostInfo::make(app::Platform::Windows, app::Arch::X64),
      .release_base = std::move(release_base),
      .data_dir = [] { return app::manager_data_dir(); },
      .runtime_dir = [dir = folder / "run"] { return dir; },
      .load_config_health = [] { return app::ConfigHealth{}; },
      .user_environment = std::move(environment),
      .msix_activator = recording_activator(folder / "activations.log"),
  };
}
inline constexpr std::string_view simulated_release_base = "https://releases.example.com/codex";

class SimulatedWindowsHost {
 public:
  SimulatedWindowsHost() : user_environment(std::make_shared<FileUserEnvironment>(root() / "user-environment.json")) {
    std::filesystem::create_directories(powershell_folder());
    std::filesystem::copy_file(testing::stand_in_curl_program(), powershell_folder() / "powershell.exe");
    sandbox.set_env("WINDIR", platform::path_to_utf8(root() / "Windows"));
    sandbox.set_env("CODEX_SPARKLE_ENABLED", std::nullopt);
    unregister_package();
    set_capabilities("available");
    state = std::make_unique<state::ManagerState>(state_sources());
  }

  // The sources of this host's manager state, with `release_base` as the
  // built-in release feed (a loopback mirror's base, say).
  state::ManagerStateSources state_sources(std::string release_base = std::string(simulated_release_base)) const {
    return simulated_windows_sources(root(), std::move(release_base), user_environment);
  }

  const std::filesystem::path& root() const { return sandbox.root(); }
  // The default install root: the sandbox's local application data.
  std::filesystem::path default_install_root() const { return sandbox.local_app_data() / "Programs" / "Codex"; }

  // A portable Codex: the test program as its entry executable and a
  // manifest that declares OpenAI.Codex at `version`.
  std::filesystem::path place_portable_codex(const std::filesystem::path& folder, std::string_view version,
                                             std::string_view identity = "OpenAI.Codex",
                                             std::string_view entry = "Codex.exe") const {
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / entry);
    std::filesystem::copy_file(testing::test_child_program(), folder / entry);
    testing::write_file(folder / "AppxManifest.xml",
                        fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity Name="{}" Publisher="CN=Codex Test" Version="{}" ProcessorArchitecture="x64"/>
  <Applications><Application Id="App" Executable="{}" EntryPoint="Windows.FullTrustApplication"/></Applications>
</Package>
)",
                                    identity, version, entry));
    return folder;
  }

  // Registers OpenAI.Codex at `location` with `version` for every PowerShell
  // question asked from now on.
  void register_package(const std::filesystem::path& location, std::string_view version) const {
    const std::string path = platform::path_to_utf8(location);
    const std::string full_name = fmt::format("OpenAI.Codex_{}_x64__2p2nqsd0c76g0", version);
    const nlohmann::json package = {{"path", path},
                                    {"version", version},
                                    {"arch", nullptr},
                                    {"source", "msix"},
                                    {"packageFamilyName", simulated_family_name}};
    write_world({{win_engine::installed_msix_script(), {{"stdout", package.dump()}}},
                 {win_engine::registered_full_name_script(), {{"stdout", nlohmann::json(full_name).dump()}}},
                 {win_engine::activation_lookup_script(simulated_family_name),
                  {{"stdout", nlohmann::json{{"packageFamilyName", simulated_family_name}, {"appId", "App"}}.dump()}}},
                 {win_engine::msix_install_location_script(), {{"stdout", path}}}});
  }
  // No package registered: every query answers nothing.
  void unregister_package() const {
    write_world({{win_engine::installed_msix_script(), {{"stdout", ""}}},
                 {win_engine::registered_full_name_script(), {{"stdout", ""}}},
                 {win_engine::activation_lookup_script(simulated_family_name), nullptr},
                 {win_engine::msix_install_location_script(), {{"stdout", "no-package"}}}});
  }

  // What the capability probe finds: a healthy machine whose network cost
  // check gives `metered_state` ("available": not metered, "unavailable":
  // metered, "unknown": not readable), with `changes` to the script's answer.
  // The probe's answer comes after `delay`.
  void set_capabilities(std::string_view metered_state, const nlohmann::json& changes = nlohmann::json::object(),
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0)) const {
    nlohmann::json answer = {
        {"languageMode", "FullLanguage"},  {"addAppxPackage", true},        {"appxSvcExists", true},
        {"appxSvcStatus", "Running"},      {"appxSvcStartType", "Manual"},  {"appInstallerInstalled", true},
        {"appInstallerVersion", "1.21.0"}, {"allowAllTrustedApps", 1},      {"allowAllTrustedAppsSource", "HKLM"},
        {"meteredKnown", metered_state != "unknown"},
        {"metered", metered_state == "unavailable"},
        {"networkCostType", metered_state == "unavailable" ? "Fixed" : "Unrestricted"},
        {"msixDeploymentKnown", true},     {"msixDeploymentOk", true},      {"msixDeploymentError", ""},
    };
    for (const auto& [key, value] : changes.items()) answer[key] = value;
    write_world({{win_engine::capability_probe_script(), {{"stdout", answer.dump()}, {"sleep_ms", delay.count()}}}});
  }

  // The signature check of `package` reports `status` and `subject`;
  // signed_by_publisher() is what Codex's own packages carry.
  void set_signature(const std::filesystem::path& package, std::string_view status, std::string_view subject,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0)) const {
    const nlohmann::json answer = {{"status", status},
                                   {"statusMessage", status == "Valid" ? "Signature verified." : "Not trusted."},
                                   {"subject", subject},
                                   {"issuer", "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation, C=US"},
                                   {"thumbprint", "0123456789ABCDEF0123456789ABCDEF01234567"}};
    write_world({{win_engine::authenticode_script(package), {{"stdout", answer.dump()}, {"sleep_ms", delay.count()}}}});
  }
  void sign_as_publisher(const std::filesystem::path& package) const {
    set_signature(package, "Valid", publisher_subject());
  }
  // The publisher subject this build trusts, as Windows prints it.
  static std::string publisher_subject() {
    return "CN=" + std::string(win_engine::codex_publisher_subject.substr(3));
  }
  // PowerShell runs but the package questions fail.
  void fail_package_queries() const {
    write_world({{win_engine::installed_msix_script(), nullptr},
                 {win_engine::registered_full_name_script(), nullptr},
                 {win_engine::msix_install_location_script(), nullptr}});
  }


  // Every PowerShell start's arguments, in order.
  std::vector<std::vector<std::string>> powershell_calls() const { return json_lines(powershell_folder() / "calls.log"); }
  // (application id, argument line) of every activation.
  std::vector<std::vector<std::string>> activations() const { return json_lines(activations_file()); }

  testing::Sandbox sandbox;  // first: everything else lives inside it
  const std::shared_ptr<FileUserEnvironment> user_environment;
  std::unique_ptr<state::ManagerState> state;

 private:
  std::filesystem::path powershell_folder() const {
    return root() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0";
  }
  std::filesystem::path activations_file() const { return root() / "activations.log"; }

  // Merges the answers into the world; a null answer removes its script.
  void write_world(const nlohmann::json& answers) const {
    std::lock_guard lock(world_mutex_);
    for (const auto& [script, answer] : answers.items()) {
      if (answer.is_null()) {
        world_.erase(script);
      } else {
        world_[script] = answer;
      }
    }
    testing::write_file(powershell_folder() / "answers.json",
                        nlohmann::json{{"by_argument", world_}, {"otherwise", {{"exit", 1}, {"stderr", "unknown script"}}}}
                            .dump());
  }

  mutable std::mutex world_mutex_;
  mutable nlohmann::json world_ = nlohmann::json::object();

  static std::vector<std::vector<std::string>> json_lines(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> out;
    if (!std::filesystem::exists(file)) return out;
    std::istringstream lines(testing::read_file(file));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return out;
  }
};

}  // namespace tvq::test
