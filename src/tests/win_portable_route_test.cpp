// The portable route on real disk: the engine's swap with the test program
// as Codex, the install journal kept in step with it, the evidence it
// reports, provenance, and the removal of an MSIX the portable copy
// supersedes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/portable_install.h"
#include "records/journal_records.h"
#include "src/app/windows/install_tx.h"
#include "src/app/windows/journal_files.h"
#include "src/app/core/json_store.h"
#include "src/app/windows/win_install.h"
#include "src/tests/windows_install_world.h"
#include "testing/deadlines.h"

namespace {

namespace fs = std::filesystem;
namespace we = tvq::win_engine;
using tvq::records::InstallTransactionStep;
using tvq::test::SimulatedWindowsHost;
using tvq::test::WindowsInstallWorld;
using tvq::test::failing_writes;
using tvq::test::provenance_file;
using Strings = std::vector<std::string>;

// The version the install reads from the folder (Codex's app version when
// its archive says one, else the manifest's).
std::string manifest_version(const fs::path& root) {
  const auto installed = we::inspect_portable_root(tvq::platform::path_to_utf8(root));
  return installed ? installed->version : "none";
}

bool in_install_journals(const fs::path& path) { return path.parent_path().filename() == "install-transactions"; }

const std::string no_space = std::make_error_code(std::errc::no_space_on_device).message();

class PortableRoute : public ::testing::Test {
 protected:
  std::expected<tvq::records::WinPerformReport, tvq::errors::ManagerError> install(
      const std::optional<tvq::records::InstalledWindowsCodex>& detected, const fs::path& package,
      const tvq::app::InstallPolicyChange& policy = {}) {
    return tvq::app::execute_windows_install(system, w.context(), w.staged(package, "portable-fallback"), detected,
                                             w.reporters(), policy);
  }
  std::optional<tvq::records::InstalledWindowsCodex> previous_at(const fs::path& folder) {
    w.host.place_portable_codex(folder, "26.0.0.0");
    return we::inspect_portable_root(tvq::platform::path_to_utf8(folder));
  }

  WindowsInstallWorld w;
  tvq::app::WindowsInstallSystem system = w.system();
  const fs::path root = w.host.default_install_root();
};

TEST_F(PortableRoute, OverAPreviousInstallTheNewPayloadTakesTheRootAndNothingIsLeftBehind) {
  const auto detected = previous_at(root);
  const auto report = install(detected, w.write_package());
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(manifest_version(root), "26.1.3");
  EXPECT_TRUE(fs::exists(root / "Codex.steps"));  // only the new payload has it
  EXPECT_EQ(w.swap_leftovers(root), Strings{});
  EXPECT_TRUE(w.journals("install-transactions").empty());
  EXPECT_EQ(w.provenance(), Strings{"root manager-installed-portable"});
  // The evidence comes once, when the old copy has moved away.
  EXPECT_EQ(w.events, (Strings{"phase committing", "close root 30s", "phase committing", "started (root absent)",
                               "phase finishing"}));
  EXPECT_EQ(tvq::records::enum_text(report->action), "portable-fallback");
  EXPECT_EQ(report->message, "Portable Codex install completed.");
  EXPECT_EQ(report->outcome.cleanup, tvq::records::AncillaryStatus::not_applicable());
  ASSERT_TRUE(report->installed.has_value());
  EXPECT_EQ(report->installed->path, tvq::platform::path_to_utf8(root));
  // Nothing in the result speaks of a sideload the portable route never tried.
  EXPECT_EQ(report->notes, Strings{});
}

TEST_F(PortableRoute, AFreshInstallReportsTheStartWhenTheNewCopyMovesIn) {
  const auto report = install(std::nullopt, w.write_package());
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(manifest_version(root), "26.1.3");
  EXPECT_EQ(w.events, (Strings{"phase committing", "phase committing", "started (root present)", "phase finishing"}));
  EXPECT_EQ(w.swap_leftovers(root), Strings{});
}

TEST_F(PortableRoute, ADetectedPortableInstallOutsideTheRootIsTheFolderReplaced) {
  const fs::path elsewhere = w.host.root() / "elsewhere";
  const auto detected = previous_at(elsewhere);
  w.install_root_now = elsewhere;
  const auto report = install(detected, w.write_package());
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(manifest_version(elsewhere), "26.1.3");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(w.provenance(), Strings{"elsewhere manager-installed-portable"});
  EXPECT_EQ(w.events, (Strings{"phase committing", "close elsewhere 30s", "phase committing",
                               "started (root absent)", "phase finishing"}));
}

TEST_F(PortableRoute, AFailedHealthCheckPutsTheOldCopyBackAndClosesTheJournal) {
  const auto detected = previous_at(root);
  // A long watch: a Codex that ends at once is seen ending however slowly
  // it starts on a loaded machine.
  system.portable_steps.early_exit_window = tvq::testing::total_safety_net;
  const auto report = install(detected, w.write_package({}));  // this Codex ends at once
  ASSERT_FALSE(report.has_value());
  // The engine's own error, unchanged.
  EXPECT_TRUE(report.error().text.starts_with(
      "install error: install error: portable health check failed: entry executable exited immediately after launch"))
      << report.error().text;
  EXPECT_TRUE(report.error().text.ends_with("; previous install was restored")) << report.error().text;
  EXPECT_EQ(manifest_version(root), "26.0.0.0");
  EXPECT_FALSE(fs::exists(root / "Codex.steps"));
  EXPECT_EQ(w.swap_leftovers(root), Strings{});
  EXPECT_TRUE(w.journals("install-transactions").empty());
  EXPECT_EQ(w.provenance(), Strings{});
  EXPECT_EQ(w.events, (Strings{"phase committing", "close root 30s", "phase committing", "started (root absent)",
                               "rolled back"}));
}

TEST_F(PortableRoute, AJournalThatCannotBeWrittenAtPreparedMovesNothing) {
  const auto detected = previous_at(root);
  const auto package = w.write_package();
  std::optional<tvq::app::ScopedFileOps> failing;
  failing.emplace(failing_writes(in_install_journals));
  const auto report = install(detected, package);
  failing.reset();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text, "io error: 写入事务日志失败: " + no_space);
  EXPECT_EQ(manifest_version(root), "26.0.0.0");
  EXPECT_EQ(w.events, (Strings{"phase committing", "close root 30s"}));
  EXPECT_TRUE(w.journals("install-transactions").empty());
}

// The policy change is in the journal's first write: when that write fails,
// nothing was persisted and nothing moved.
TEST_F(PortableRoute, AFailedFirstJournalWriteWithThePolicyChangesNothing) {
  const auto detected = previous_at(root);
  const auto package = w.write_package();
  tvq::app::InstallPolicyChange policy;
  policy.transition = tvq::records::SelfUpdatePolicyTransition{.previous_disabled = false, .requested_disabled = true};
  policy.persist = [this]() -> std::expected<void, tvq::errors::ManagerError> {
    w.events.push_back("persist");
    return {};
  };
  std::optional<tvq::app::ScopedFileOps> failing;
  failing.emplace(failing_writes(in_install_journals, 1));
  const auto report = install(detected, package, policy);
  failing.reset();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text, "io error: 写入事务日志失败: " + no_space);
  EXPECT_EQ(manifest_version(root), "26.0.0.0");
  EXPECT_EQ(w.events, (Strings{"phase committing", "close root 30s"}));
  EXPECT_TRUE(w.journals("install-transactions").empty());
}

// Notes in their fixed order, the provenance suffix over the cleanup one,
// the Start-menu warning last.
TEST_F(PortableRoute, AFailedProvenanceAndAFailedRemovalOfTheSupersededMsix) {
  const fs::path old_msix = w.host.windows_apps() / "OpenAI.Codex_26.0.0.0_x64__2p2nqsd0c76g0";
  w.host.place_portable_codex(old_msix, "26.0.0.0");
  w.host.register_package(old_msix, "26.0.0.0");
  const auto detected = we::query_installed_msix_codex(tvq::platform::path_to_utf8(root));
  ASSERT_TRUE(detected && detected->source == "msix");
  w.host.answer_removal(SimulatedWindowsHost::Removal::Fails);
  w.host.answer_portable_integration(false);
  const auto package = w.write_package();

  std::optional<tvq::app::ScopedFileOps> failing;
  failing.emplace(failing_writes(provenance_file));
  const auto report = install(detected, package);
  failing.reset();
  ASSERT_TRUE(report.has_value()) << report.error().display();

  const std::string removal = "便携版已可运行，但移除仍注册的 MSIX 失败：package in use";
  const std::string start_menu = removal + "；开始菜单仍可能启动旧 MSIX，请在 Windows 应用设置中移除 Codex MSIX";
  EXPECT_EQ(report->outcome.cleanup, tvq::records::AncillaryStatus::failed(removal));
  EXPECT_EQ(report->outcome.provenance.state, "failed");
  ASSERT_EQ(report->outcome.warnings.size(), 2u);
  EXPECT_EQ(report->outcome.warnings.back(), start_menu);
  EXPECT_EQ(report->message,
            "Portable Codex install completed.（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）");
  EXPECT_EQ(tvq::records::enum_text(report->action), "portable-fallback");
  ASSERT_EQ(report->notes.size(), 4u);
  EXPECT_TRUE(report->notes[0].starts_with("Start menu shortcut was not created: ")) << report->notes[0];
  EXPECT_TRUE(report->notes[1].starts_with("Apps & Features uninstall entry was not created: ")) << report->notes[1];
  EXPECT_EQ(report->notes[2], report->outcome.warnings[0]);
  EXPECT_EQ(report->notes[3], start_menu);
  EXPECT_EQ(w.events, (Strings{"phase committing", "close WindowsApps 30s", "phase committing",
                               "started (root present)", "phase finishing", "close msix 20s"}));
}

TEST_F(PortableRoute, TheCleanupOfTheSupersededMsixEndsInItsOwnStatus) {
  struct Case {
    const char* name;
    SimulatedWindowsHost::Removal removal;
    bool close_fails;
    std::string cleanup_start;  // empty: removed
    Strings tail_notes;         // the notes after the staged note
  } cases[] = {
      {"removed", SimulatedWindowsHost::Removal::Removes, false, "",
       {"Superseded MSIX package was removed after portable fallback passed its health check.", "removed 1 package"}},
      {"removed after a failed close", SimulatedWindowsHost::Removal::Removes, true, "",
       {"Portable fallback succeeded, but closing the superseded MSIX before cleanup reported: install error: Codex "
        "did not close",
        "Superseded MSIX package was removed after portable fallback passed its health check.", "removed 1 package"}},
      {"answer unreadable", SimulatedWindowsHost::Removal::Unreadable, false,
       "便携版已可运行，但无法执行 MSIX 清理：install error: parse Remove-AppxPackage result: ", {}},
      {"removal failed", SimulatedWindowsHost::Removal::Fails, false, "便携版已可运行，但移除仍注册的 MSIX 失败：package in use",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsInstallWorld world;
    auto sys = world.system();
    if (c.close_fails) {
      sys.close_msix = [](std::chrono::seconds) -> std::expected<void, we::WinEngineError> {
        return std::unexpected(we::WinEngineError::install("Codex did not close"));
      };
    }
    const fs::path old_msix = world.host.windows_apps() / "OpenAI.Codex_26.0.0.0_x64__2p2nqsd0c76g0";
    world.host.place_portable_codex(old_msix, "26.0.0.0");
    world.host.register_package(old_msix, "26.0.0.0");
    world.host.answer_removal(c.removal);
    const auto detected = we::query_installed_msix_codex(tvq::platform::path_to_utf8(root));
    const auto report = tvq::app::execute_windows_install(sys, world.context(),
                                                          world.staged(world.write_package(), "portable-fallback"),
                                                          detected, world.reporters(), {});
    ASSERT_TRUE(report.has_value()) << report.error().display();
    const Strings& tail = report->notes;
    if (c.cleanup_start.empty()) {
      EXPECT_EQ(report->outcome.cleanup,
                tvq::records::AncillaryStatus::ok("superseded MSIX package removed after portable health check"));
      EXPECT_EQ(report->message, "Portable Codex install completed.");
      EXPECT_EQ(tail, c.tail_notes);
      EXPECT_TRUE(report->outcome.warnings.empty());
      continue;
    }
    EXPECT_EQ(report->outcome.cleanup.state, "failed");
    const std::string detail = report->outcome.cleanup.detail.value_or("");
    EXPECT_TRUE(detail.starts_with(c.cleanup_start)) << detail;
    const std::string warning = detail + "；开始菜单仍可能启动旧 MSIX，请在 Windows 应用设置中移除 Codex MSIX";
    EXPECT_EQ(report->outcome.warnings, Strings{warning});
    EXPECT_EQ(tail, Strings{warning});
    EXPECT_EQ(report->message,
              "Portable Codex install completed.（便携版已安装，但旧 MSIX 未能移除；开始菜单仍可能启动旧版本，请在 "
              "Windows“已安装的应用”中移除 Codex MSIX）");
    EXPECT_EQ(report->outcome.provenance, tvq::records::AncillaryStatus::ok_plain());
  }
}

// Each event's step is on disk when the observer returns; the evidence goes
// out once per kind.
TEST(PortableObserver, EveryStepIsWrittenBeforeTheEngineMovesOn) {
  WindowsInstallWorld w;
  auto system = w.system();
  tvq::app::InstallTransactionGuard guard(system.journal);
  tvq::app::InstallPolicyChange policy;
  policy.transition = tvq::records::SelfUpdatePolicyTransition{.previous_disabled = true, .requested_disabled = false};
  const auto reporters = w.reporters();
  const auto observer = tvq::app::install_transaction_closure(guard, reporters, policy);
  const fs::path root = w.host.default_install_root();
  const fs::path backup = root.parent_path() / "Codex.rollback-1";
  const fs::path payload = root.parent_path() / ".zorv-tessarin-staging" / "portable-1" / "payload";
  w.install_root_now = root;
  fs::create_directories(root);

  const auto on_disk = [&] {
    const auto files = w.journals("install-transactions");
    if (files.size() != 1) return std::string("files: ") + std::to_string(files.size());
    const auto tx = tvq::app::read_install_transaction(files.front());
    return tx ? std::string(tvq::records::install_transaction_step_text(tx->step)) : tx.error().display();
  };
  using Kind = we::PortableInstallEventKind;
  struct Step {
    Kind kind;
    std::string journal;
    Strings events;
  } steps[] = {
      {Kind::BeforeMoveOld, "prepared", {"phase committing"}},
      {Kind::AfterMoveOld, "old-moved", {"phase committing", "started (root present)"}},
      {Kind::OnMoveNew, "old-moved", {"phase committing", "started (root present)"}},
      {Kind::AfterMoveNew, "new-installed", {"phase committing", "started (root present)"}},
      {Kind::RollbackStarted, "rolling-back", {"phase committing", "started (root present)"}},
      {Kind::RollbackFinished, "files: 0", {"phase committing", "started (root present)", "updater off", "rolled back"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(we::portable_install_event_name(step.kind)));
    const we::PortableInstallEvent event{step.kind, true, root, backup,
                                         step.kind <= Kind::OnMoveNew ? std::optional(payload) : std::nullopt};
    const auto sent = observer(event);
    ASSERT_TRUE(sent.has_value()) << sent.error().display();
    EXPECT_EQ(on_disk(), step.journal);
    EXPECT_EQ(w.events, step.events);
    if (step.kind == Kind::BeforeMoveOld) {
      const auto tx = tvq::app::read_install_transaction(w.journals("install-transactions").front());
      ASSERT_TRUE(tx.has_value());
      EXPECT_EQ(tx->self_update_policy, policy.transition);
      EXPECT_EQ(tx->install_path.unchecked(), tvq::app::journal_path_text(root).unchecked());
      EXPECT_EQ(tx->new_path.unchecked(), tvq::app::journal_path_text(payload).unchecked());
      EXPECT_TRUE(tx->had_previous);
      EXPECT_EQ(tx->was_running, std::nullopt);
    }
  }
}

}  // namespace
