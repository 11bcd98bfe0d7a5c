#pragma once
// A Windows host simulated on this machine. Files, processes, provenance and
// settings are real; only what Windows alone has stands in:
// - PowerShell is the stand-in program in the sandbox's System32 (found
//   through WINDIR), answering from a small world this helper keeps: the
//   registered OpenAI.Codex package, or none; the capability probe (a
//   healthy, unmetered machine unless a test says otherwise); the
//   signature verdict of each package file a test names (any other file's
//   check fails to run); the deployment road of an MSIX install (framework
//   precheck, Windows Update conflict, Add-AppxPackage unpacking into a
//   WindowsApps folder and registering, health probe, removal), every
//   answer kept in the stand-in's answers file so a later process sees
//   what an earlier one deployed;
// - activating a packaged app is written to a file, not performed;
// - the user's persistent environment is a file.
// Paths follow this machine's rules: the install root is a sandbox folder.
// The files live in the sandbox so a driver process can share them.

#include <algorithm>
#include <array>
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
#include "codex-win-engine/src/msix.h"
#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/powershell.h"
#include "records/win_engine_records.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "platform/path_text.h"
#include "platform/user_environment.h"
#include "src/state/manager_state.h"
#include "src/tests/user_environment_fake.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::test {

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
      // Tests never bind the proxy's fixed port here: Codex gets no address.
      .i18n_proxy_pac_url = [] { return std::string(); },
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
  // manifest that declares OpenAI.Codex at `version`. An entry in a
  // subfolder ("app/Codex.exe") lays the folder out as Windows unpacks a
  // package, which does not read as a portable copy.
  std::filesystem::path place_portable_codex(const std::filesystem::path& folder, std::string_view version,
                                             std::string_view identity = "OpenAI.Codex",
                                             std::string_view entry = "Codex.exe") const {
    std::filesystem::create_directories((folder / entry).parent_path());
    std::filesystem::remove(folder / entry);
    std::filesystem::copy_file(testing::test_child_program(), folder / entry);
    testing::write_file(folder / "AppxManifest.xml",
                        fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity Name="{}" Publisher="CN=Codex Test" Version="{}" ProcessorArchitecture="x64"/>
  <Applications><Application Id="App" Executable="{}" EntryPoint="Windows.FullTrustApplication"/></Applications>
</Package>
)",
                                    identity, version, windows_separators(entry)));
    return folder;
  }

  // Registers OpenAI.Codex at `location` with `version` for every PowerShell
  // question asked from now on.
  void register_package(const std::filesystem::path& location, std::string_view version) const {
    write_world(registration_answers(location, version, fmt::format("OpenAI.Codex_{}_x64__2p2nqsd0c76g0", version)));
  }
  // No package registered: every query answers nothing.
  void unregister_package() const { write_world(unregistration_answers()); }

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
  // Every file directly in `folder` (the download cache, say) that has no
  // verdict of its own carries the publisher's valid signature; with
  // `then_register`, the check also registers a Codex package there (at
  // that version) for every later question, as if another installer had
  // just run.
  void sign_files_in(const std::filesystem::path& folder,
                     const std::optional<std::pair<std::filesystem::path, std::string>>& then_register =
                         std::nullopt) const {
    const std::string marker = "\x01";
    nlohmann::json answer = {{"stdout", nlohmann::json{{"status", "Valid"},
                                                       {"statusMessage", "Signature verified."},
                                                       {"subject", publisher_subject()},
                                                       {"issuer", "CN=Microsoft Marketplace CA G 024, O=Microsoft "
                                                                  "Corporation, C=US"},
                                                       {"thumbprint", "0123456789ABCDEF0123456789ABCDEF01234567"}}
                                                .dump()}};
    if (then_register) {
      const auto& [location, version] = *then_register;
      answer["then"] =
          registration_answers(location, version, fmt::format("OpenAI.Codex_{}_x64__2p2nqsd0c76g0", version));
    }
    write_prefix_answer(script_prefix(win_engine::authenticode_script(folder / marker), marker), answer);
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


  // ---- The deployment road: what an MSIX install asks of Windows. ----

  // Where deployed packages are unpacked, one folder per full name.
  std::filesystem::path windows_apps() const { return root() / "Program Files" / "WindowsApps"; }

  // The full name Windows gives the package, from its manifest.
  static std::string package_full_name(const std::filesystem::path& package) {
    return win_engine::msix_package_full_name(win_engine::read_msix_identity(package).value()).value();
  }

  // The framework precheck: nothing missing, the named frameworks missing,
  // or (no value) a probe that cannot run.
  void answer_dependency_precheck(const std::optional<std::vector<std::string>>& missing) const {
    const std::string marker = "\x01";
    const win_engine::ScriptFragment hole = win_engine::compose_fragment("{}", std::array<win_engine::ScriptValue, 1>{
                                                                       win_engine::QuotedLiteral(marker)});
    const std::string prefix = script_prefix(win_engine::dependency_precheck_script({&hole, 1}, hole), marker);
    if (!missing) {
      write_prefix_answer(prefix, {{"exit", 1}, {"stderr", "Get-AppxPackage is not recognized"}});
      return;
    }
    std::string joined;
    for (const auto& name : *missing) joined += (joined.empty() ? "" : ",") + name;
    write_prefix_answer(prefix, {{"stdout", nlohmann::json{{"missing", joined}}.dump()}});
  }

  // The Windows Update conflict probe for `target`: none, or a deployment of
  // the same package owned by Windows Update that the administrator-approved
  // recovery releases (it marks itself started and its wait run out, the
  // signals that tell the manager the machine may have changed).
  void answer_conflict_probe(std::string_view target, bool windows_update_owns) {
    if (!windows_update_owns) {
      write_world({{win_engine::offline_appx_conflict_script(target),
                    {{"stdout", R"({"active":false,"message":"no Windows Update deployment"})"}}}});
      return;
    }
    std::filesystem::create_directories(temp_folder());
    sandbox.set_temp_folder(temp_folder());
    write_world({{win_engine::offline_appx_conflict_script(target),
                  {{"stdout", nlohmann::json{{"active", true},
                                             {"activityId", "5b0c6a1e-3f0d-4c1e-9a55-0f2b8d6c7e10"},
                                             {"fileId", nullptr},
                                             {"message", "Windows Update is staging OpenAI.Codex"}}
                                  .dump()}}}});
    const std::string marker = "\x01";
    nlohmann::json touched = nlohmann::json::array();
    for (const char* suffix : {".recovery-started", ".recovery-timed-out"}) {
      touched.push_back({{"in_subfolders_of", platform::path_to_utf8(temp_folder())}, {"suffix", suffix}});
    }
    write_prefix_answer(script_prefix(win_engine::elevated_recovery_launcher_script(marker), marker),
                        {{"stdout", R"({"started":true,"exitCode":0,"error":""})"}, {"touch", touched}});
  }

  // How Add-AppxPackage answers for `package`.
  struct Deployment {
    bool success = true;
    bool registers = true;       // unpacks the package under WindowsApps and registers its full name
    bool names_install = true;   // the answer carries the installed Codex
    std::string message = "Add-AppxPackage succeeded";
    bool unreadable = false;     // the answer is not the script's JSON
    std::chrono::milliseconds hang{0};  // it answers only after this long
  };
  void answer_deployment(const std::filesystem::path& package, const Deployment& how) const {
    const std::string full_name = package_full_name(package);
    const std::filesystem::path location = windows_apps() / full_name;
    const std::string version = win_engine::read_msix_identity(package).value().version;
    nlohmann::json answer = {{"sleep_ms", how.hang.count()}};
    nlohmann::json installed = nullptr;
    if (how.registers) {
      answer["unzip"] = {{"archive", platform::path_to_utf8(package)}, {"into", platform::path_to_utf8(location)}};
      answer["then"] = registration_answers(location, version, full_name);
      if (how.names_install) installed = installed_answer(location, version);
    }
    answer["stdout"] = how.unreadable ? std::string("Add-AppxPackage : Deployment failed with HRESULT: 0x80073CF3")
                                      : nlohmann::json{{"success", how.success},
                                                       {"message", how.message},
                                                       {"installed", installed},
                                                       {"fallbackRecommended", !how.success},
                                                       {"rawError", how.success ? nlohmann::json(nullptr)
                                                                                : nlohmann::json(how.message)}}
                                            .dump();
    write_world({{win_engine::add_appx_package_script(platform::path_to_utf8(package)), answer}});
  }

  // The registered package's full name: `name`, or none registered.
  void answer_registered_full_name(const std::optional<std::string>& name) const {
    write_world({{win_engine::registered_full_name_script(),
                  {{"stdout", name ? nlohmann::json(*name).dump() : std::string()}}}});
  }
  void fail_registered_full_name() const {
    write_world({{win_engine::registered_full_name_script(), {{"exit", 1}, {"stderr", "Get-AppxPackage failed"}}}});
  }

  // The health probe after a deployment: healthy, or the activation failing
  // with `failure`.
  void answer_health(const std::optional<std::string>& failure = std::nullopt) const {
    nlohmann::json answer = {{"packageRegistered", true}, {"statusOk", true},         {"status", "Ok"},
                             {"aumidResolved", true},     {"missingDependencies", ""}, {"activationOk", !failure},
                             {"failureKind", failure ? "activation-failed" : ""},
                             {"activationDetail", failure.value_or("")}};
    for (const bool keep_running : {false, true}) {
      write_world({{win_engine::msix_health_script(keep_running), {{"stdout", answer.dump()}}}});
    }
  }

  // Remove-AppxPackage: it removes the registration (and the package's
  // folder, when named), answers a failure, or answers something that is not
  // its JSON.
  enum class Removal { Removes, Fails, Unreadable };
  void answer_removal(Removal how, const std::optional<std::filesystem::path>& location = std::nullopt) const {
    nlohmann::json answer;
    switch (how) {
      case Removal::Removes:
        answer = {{"stdout", R"({"success":true,"message":"removed","rawError":null,"notes":["removed 1 package"]})"},
                  {"then", unregistration_answers()}};
        if (location) answer["remove"] = platform::path_to_utf8(*location);
        break;
      case Removal::Fails:
        answer = {{"stdout",
                   R"({"success":false,"message":"package in use","rawError":"0x80073D02","notes":[]})"}};
        break;
      case Removal::Unreadable:
        answer = {{"stdout", "Remove-AppxPackage : access denied"}};
        break;
    }
    write_world({{win_engine::remove_package_script(), answer}});
  }

  // The install-location question asked to close MSIX Codex fails.
  void fail_install_location() const {
    write_world({{win_engine::msix_install_location_script(), {{"exit", 1}, {"stderr", "location query failed"}}}});
  }

  // The Start-menu shortcut and Apps & Features entry scripts succeed or fail.
  void answer_portable_integration(bool succeed) const {
    const std::string marker = "\x01";
    const nlohmann::json answer =
        succeed ? nlohmann::json{{"stdout", ""}} : nlohmann::json{{"exit", 1}, {"stderr", "registry is read-only"}};
    write_prefix_answer(script_prefix(win_engine::start_menu_shortcut_script(marker, marker, marker), marker), answer);
    write_prefix_answer(script_prefix(win_engine::uninstall_entry_script(marker, marker, 1), marker), answer);
  }

  // Removing the Apps & Features entry answers that it removed it, or fails.
  void answer_uninstall_entry_removal(bool succeed) const {
    write_world({{win_engine::remove_uninstall_entry_script(),
                  succeed ? nlohmann::json{{"stdout", "removed"}}
                          : nlohmann::json{{"exit", 1}, {"stderr", "registry is read-only"}}}});
  }

  // The scripts of every PowerShell start, in order (the last argument).
  std::vector<std::string> scripts_run() const {
    std::vector<std::string> out;
    for (const auto& call : powershell_calls()) out.push_back(call.empty() ? std::string() : call.back());
    return out;
  }

  // Every PowerShell start's arguments, in order.
  std::vector<std::vector<std::string>> powershell_calls() const { return json_lines(powershell_folder() / "calls.log"); }
  // (application id, argument line) of every activation.
  std::vector<std::vector<std::string>> activations() const { return json_lines(activations_file()); }

  testing::Sandbox sandbox;  // first: everything else lives inside it
  const std::shared_ptr<FileUserEnvironment> user_environment;
  std::unique_ptr<state::ManagerState> state;

 private:
  static std::string windows_separators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }
  std::filesystem::path powershell_folder() const {
    return root() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0";
  }
  std::filesystem::path activations_file() const { return root() / "activations.log"; }

  std::filesystem::path answers_file() const { return powershell_folder() / "answers.json"; }
  std::filesystem::path temp_folder() const { return root() / "tmp"; }

  // The world is the answers file itself: the stand-in changes it too (a
  // deployment registers its package), and it outlives any one process.
  nlohmann::json read_world() const {
    if (!std::filesystem::exists(answers_file())) {
      return {{"by_argument", nlohmann::json::object()},
              {"by_prefix", nlohmann::json::array()},
              {"otherwise", {{"exit", 1}, {"stderr", "unknown script"}}}};
    }
    return nlohmann::json::parse(testing::read_file(answers_file()));
  }

  // Merges the answers into the world; a null answer removes its script.
  void write_world(const nlohmann::json& answers) const {
    std::lock_guard lock(world_mutex_);
    nlohmann::json world = read_world();
    for (const auto& [script, answer] : answers.items()) {
      if (answer.is_null()) {
        world["by_argument"].erase(script);
      } else {
        world["by_argument"][script] = answer;
      }
    }
    testing::write_file(answers_file(), world.dump());
  }

  // Answers every script that begins with `prefix`; a later answer for the
  // same prefix replaces the earlier one.
  void write_prefix_answer(const std::string& prefix, const nlohmann::json& answer) const {
    std::lock_guard lock(world_mutex_);
    nlohmann::json world = read_world();
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& pair : world.value("by_prefix", nlohmann::json::array())) {
      if (pair[0] != prefix) pairs.push_back(pair);
    }
    pairs.push_back({prefix, answer});
    world["by_prefix"] = pairs;
    testing::write_file(answers_file(), world.dump());
  }

  // The fixed text of a script before its first value: the script made with
  // `marker` as every value, cut where the marker's literal begins.
  static std::string script_prefix(const std::string& script, const std::string& marker) {
    std::size_t at = script.find(marker);
    if (at != std::string::npos && at > 0 && script[at - 1] == '\'') --at;
    return script.substr(0, at);
  }

  static nlohmann::json installed_answer(const std::filesystem::path& location, std::string_view version) {
    return {{"path", platform::path_to_utf8(location)},
            {"version", version},
            {"arch", nullptr},
            {"source", "msix"},
            {"packageFamilyName", simulated_family_name}};
  }
  // What every package question answers while `full_name` is registered at
  // `location`.
  static nlohmann::json registration_answers(const std::filesystem::path& location, std::string_view version,
                                             const std::string& full_name) {
    return {{win_engine::installed_msix_script(), {{"stdout", installed_answer(location, version).dump()}}},
            {win_engine::registered_full_name_script(), {{"stdout", nlohmann::json(full_name).dump()}}},
            {win_engine::activation_lookup_script(simulated_family_name),
             {{"stdout", nlohmann::json{{"packageFamilyName", simulated_family_name}, {"appId", "App"}}.dump()}}},
            {win_engine::msix_install_location_script(), {{"stdout", platform::path_to_utf8(location)}}}};
  }
  static nlohmann::json unregistration_answers() {
    return {{win_engine::installed_msix_script(), {{"stdout", ""}}},
            {win_engine::registered_full_name_script(), {{"stdout", ""}}},
            {win_engine::activation_lookup_script(simulated_family_name), nullptr},
            {win_engine::msix_install_location_script(), {{"stdout", "no-package"}}}};
  }

  mutable std::mutex world_mutex_;

  static std::vector<std::vector<std::string>> json_lines(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> out;
    if (!std::filesystem::exists(file)) return out;
    std::istringstream lines(testing::read_file(file));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return out;
  }
};

}  // namespace tvq::test
