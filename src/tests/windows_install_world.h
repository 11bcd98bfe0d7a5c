#pragma once
// The install execution's tests on a simulated Windows host: a staged Codex
// package built at test time, the real engine (folders, processes, the test
// program as Codex) and PowerShell answered by the stand-in. One ordered
// list records what the install told the operation (phase, evidence), whom
// it closed with which limit and what it applied to Codex's updater, so a
// case reads as the story of one install.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/install_tx.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/win_stage.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"

namespace tvq::test {

// The closer's clock runs ten times faster than the wall clock: Wine can end
// a window-less Codex only by force once the polite wait is over, and the
// tests need not wait out the full limits for that.
inline win_engine::ClosePacing quick_close_pacing() {
  auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  return {
      .now = [ahead] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ahead->load()); },
      .sleep =
          [ahead](std::chrono::steady_clock::duration wait) {
            const auto real = wait / 10;
            std::this_thread::sleep_for(real);
            *ahead += std::chrono::duration_cast<std::chrono::nanoseconds>(wait - real).count();
          },
  };
}

inline std::expected<void, win_engine::WinEngineError> quick_close(std::chrono::seconds limit,
                                                                   const std::filesystem::path& folder) {
  return win_engine::close_managed_install_processes_impl(limit, folder, win_engine::find_managed_install_processes,
                                                          quick_close_pacing());
}

// Makes atomic_write fail for the files `matches` picks, from the `from`-th
// such write on (counting from 1).
inline app::FileOps failing_writes(std::function<bool(const std::filesystem::path&)> matches, int from = 1) {
  auto ops = app::system_file_ops();
  auto seen = std::make_shared<int>(0);
  ops.write_new_file = [matches, from, seen, write = ops.write_new_file](
                           const std::filesystem::path& path, std::string_view bytes, platform::FileAccess access) {
    if (matches(path) && ++*seen >= from) return std::make_error_code(std::errc::no_space_on_device);
    return write(path, bytes, access);
  };
  return ops;
}

inline bool provenance_file(const std::filesystem::path& path) {
  return platform::path_to_utf8(path.filename()).starts_with("provenance.json");
}

class WindowsInstallWorld {
 public:
  WindowsInstallWorld() {
    host.answer_portable_integration(true);
    host.answer_removal(SimulatedWindowsHost::Removal::Removes);
    host.answer_health();
  }
  ~WindowsInstallWorld() {
    // A Codex the install relaunched, or one a case started, goes with the case.
    for (const auto& folder : {host.default_install_root(), host.windows_apps(), host.root() / "elsewhere"}) {
      (void)quick_close(std::chrono::seconds(5), folder);
    }
  }

  // Codex packaged to stay running when started as an app (its health check
  // passes), unless the given package description says otherwise.
  std::filesystem::path write_package(CodexPackageSpec spec = {.app_steps = {"sleep", "60000"}}) {
    const auto built = build_codex_package(spec);
    const std::filesystem::path file = host.root() / "downloads" / (built.moniker + ".msix");
    std::filesystem::create_directories(file.parent_path());
    testing::write_file(file, built.bytes);
    return file;
  }

  records::WinStagedUpdate staged(const std::filesystem::path& package, std::string route = "msix-sideload") const {
    records::WinStagedUpdate stage;
    stage.route = std::move(route);
    stage.latest_version = "26.1.3";
    stage.package_moniker = SimulatedWindowsHost::package_full_name(package);
    stage.staged_path = platform::path_to_utf8(package);
    stage.hash_verified = true;
    stage.identity_verified = true;
    stage.install_ready = true;
    stage.portable_fallback_ready = true;
    // As the staging writes it: the sideload note on the MSIX route only.
    if (stage.route != "portable-fallback") stage.notes = {std::string(app::staged_note)};
    return stage;
  }

  app::WindowsUpdateContext context() const {
    return {.release_base = "https://releases.example.com/codex",
            .install_root = platform::path_to_utf8(host.default_install_root())};
  }

  app::WindowsInstallSystem system() {
    app::WindowsInstallSystem out;
    out.journal = app::JournalContext{
        .data_dir = app::manager_data_dir(),
        .apply_self_update = [this](bool disabled) -> std::expected<void, errors::ManagerError> {
          events.push_back(disabled ? "updater off" : "updater on");
          return {};
        },
    };
    out.close_install = [this](std::chrono::seconds limit, const std::filesystem::path& folder) {
      events.push_back(fmt::format("close {} {}s", label(folder), limit.count()));
      return quick_close(limit, folder);
    };
    out.close_msix = [this](std::chrono::seconds limit) {
      events.push_back(fmt::format("close msix {}s", limit.count()));
      return win_engine::close_msix_codex_processes(limit);
    };
    out.portable_steps.early_exit_window = std::chrono::seconds(1);
    out.portable_steps.pacing = quick_close_pacing();
    return out;
  }

  // Evidence of a start says whether the install root existed at that
  // moment: it tells the move of the old copy from the move of the new one.
  app::InstallReporters reporters() {
    return {
        .phase = [this](app::OperationPhase phase) { events.push_back(fmt::format("phase {}", app::operation_phase_text(phase))); },
        .evidence =
            [this](commands::OperationEvidence evidence) {
              switch (evidence) {
                case commands::OperationEvidence::MutationStarted:
                  events.push_back(std::filesystem::exists(install_root_now) ? "started (root present)"
                                                                             : "started (root absent)");
                  break;
                case commands::OperationEvidence::MutationRolledBack:
                  events.push_back("rolled back");
                  break;
                case commands::OperationEvidence::OutcomeAmbiguous:
                  events.push_back("ambiguous");
                  break;
              }
            },
    };
  }

  // Short names for the folders a case deals with.
  std::string label(const std::filesystem::path& folder) const {
    if (folder == host.default_install_root()) return "root";
    if (folder.parent_path() == host.windows_apps()) return "WindowsApps";
    return platform::path_to_utf8(folder.filename());
  }

  // The scripts PowerShell ran, by what they ask.
  std::vector<std::string> scripts_run(const std::optional<std::filesystem::path>& package = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& script : host.scripts_run()) out.push_back(script_name(script, package));
    return out;
  }

  // "<label> <source>" of each provenance record, in order.
  std::vector<std::string> provenance() const {
    std::vector<std::string> out;
    for (const auto& record : app::load_provenance().store.managed) {
      out.push_back(fmt::format("{} {}", label(platform::path_from_utf8(record.path)), record.source));
    }
    return out;
  }

  // The journal files left in a folder of the data folder.
  std::vector<std::filesystem::path> journals(std::string_view folder) const {
    std::vector<std::filesystem::path> out;
    const auto dir = app::manager_data_dir().value() / folder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".json") out.push_back(entry.path());
    }
    return out;
  }

  // Names left beside the install root by a swap ("Codex.rollback-*",
  // ".zorv-tessarin-staging/portable-*").
  std::vector<std::string> swap_leftovers(const std::filesystem::path& root) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root.parent_path(), ec)) {
      const std::string name = platform::path_to_utf8(entry.path().filename());
      if (name.starts_with("Codex.rollback-")) out.push_back(name);
    }
    for (const auto& entry :
         std::filesystem::directory_iterator(root.parent_path() / ".zorv-tessarin-staging", ec)) {
      out.push_back(".zorv-tessarin-staging/" + platform::path_to_utf8(entry.path().filename()));
    }
    return out;
  }

  SimulatedWindowsHost host;
  std::vector<std::string> events;
  std::filesystem::path install_root_now = host.default_install_root();

 private:
  static std::string script_name(const std::string& script, const std::optional<std::filesystem::path>& package) {
    const std::pair<std::string, const char*> known[] = {
        {win_engine::installed_msix_script(), "installed?"},
        {win_engine::registered_full_name_script(), "registered name?"},
        {win_engine::msix_install_location_script(), "location?"},
        {win_engine::remove_package_script(), "Remove-AppxPackage"},
        {win_engine::msix_health_script(false), "health"},
        {win_engine::msix_health_script(true), "health (keep running)"},
    };
    for (const auto& [text, name] : known) {
      if (script == text) return name;
    }
    if (package && script == win_engine::add_appx_package_script(platform::path_to_utf8(*package))) {
      return "Add-AppxPackage";
    }
    if (script.find("Get-ActiveWindowsUpdateDeployment") != std::string::npos) return "conflict?";
    if (script.find("$deps = @(") != std::string::npos) return "frameworks?";
    if (script.find("CreateShortcut") != std::string::npos) return "shortcut";
    if (script.find("New-ItemProperty") != std::string::npos) return "uninstall entry";
    if (script.find("RunAs") != std::string::npos) return "elevated recovery";
    return "other";
  }
};

}  // namespace tvq::test
