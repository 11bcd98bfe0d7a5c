// Which Codex a Windows host has and whether the manager owns it, on a
// simulated Windows host: real folders, provenance, settings and processes,
// PowerShell answered by the stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/windows_process.h"
#include "codex-win-engine/tests/portable_fixture.h"
#include "records/provenance_records.h"
#include "src/app/core/install_common.h"
#include "src/app/core/json_store.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_update.h"
#include "src/commands/diagnostics.h"
#include "src/commands/update_context.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/sandbox.h"

namespace win_update_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::app::WindowsUpdateContext;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;
using tvq::records::InstalledWindowsCodex;
using tvq::records::ManagedRecord;
using tvq::test::SimulatedWindowsHost;
using tvq::win_engine::version_key;

std::string text(const fs::path& path) { return path_to_utf8(path); }

// Records in the order given: the last is the newest.
void record_all(const std::vector<std::pair<std::string, std::string>>& path_and_version) {
  tvq::records::ProvenanceStore store;
  for (const auto& [path, version] : path_and_version) {
    tvq::app::record_provenance(store, path, version_key(version), "manager-installed-portable");
  }
  ASSERT_TRUE(tvq::app::save_provenance(store).has_value());
}

std::vector<ManagedRecord> stored_records() { return tvq::app::load_provenance().store.managed; }

struct Detected {
  std::string status;
  std::optional<std::string> path = std::nullopt;
  std::optional<std::string> source = std::nullopt;
  std::optional<std::string> version = std::nullopt;
};

InstalledWindowsCodex codex(std::string path, std::string version, std::string source) {
  InstalledWindowsCodex installed;
  installed.path = std::move(path);
  installed.version = std::move(version);
  installed.source = std::move(source);
  return installed;
}

TEST(WindowsDetection, WhichInstallIsSeenAndWhetherItIsManaged) {
  struct Case {
    const char* name;
    std::function<Detected(SimulatedWindowsHost&, const fs::path& root)> arrange;
  } cases[] = {
      {"nothing anywhere", [](SimulatedWindowsHost&, const fs::path&) { return Detected{"none"}; }},
      {"an unrecorded copy at the root loses to the registered package",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         w.place_portable_codex(root, "26.1.0.0");
         const fs::path package = w.place_portable_codex(w.root() / "WindowsApps" / "OpenAI.Codex_26.2", "26.2.0.0");
         w.register_package(package, "26.2.0.0");
         return Detected{"external", text(package), "msix", "26.2.0.0"};
       }},
      {"an unrecorded copy at the root without a package",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         w.place_portable_codex(root, "26.1.0.0");
         return Detected{"external", text(root), "portable", "26.1.0.0"};
       }},
      {"a recorded copy at the root wins over a newer record and the package",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         const fs::path other = w.place_portable_codex(w.root() / "Other", "26.3.0.0");
         w.place_portable_codex(root, "26.1.0.0");
         w.register_package(w.place_portable_codex(w.root() / "WindowsApps" / "P", "26.2.0.0"), "26.2.0.0");
         record_all({{text(root), "26.1.0.0"}, {text(other), "26.3.0.0"}});
         return Detected{"managed", text(root), "portable", "26.1.0.0"};
       }},
      {"of two recorded folders the newer record wins",
       [](SimulatedWindowsHost& w, const fs::path&) {
         const fs::path older = w.place_portable_codex(w.root() / "Older", "26.1.0.0");
         const fs::path newer = w.place_portable_codex(w.root() / "Newer", "26.0.0.0");
         w.register_package(w.place_portable_codex(w.root() / "WindowsApps" / "P", "26.2.0.0"), "26.2.0.0");
         record_all({{text(older), "26.1.0.0"}, {text(newer), "26.0.0.0"}});
         return Detected{"managed", text(newer), "portable", "26.0.0.0"};
       }},
      {"a newer record whose folder lost Codex gives way to the older",
       [](SimulatedWindowsHost& w, const fs::path&) {
         const fs::path older = w.place_portable_codex(w.root() / "Older", "26.1.0.0");
         fs::create_directories(w.root() / "Emptied");
         record_all({{text(older), "26.1.0.0"}, {text(w.root() / "Emptied"), "26.2.0.0"}});
         return Detected{"managed", text(older), "portable", "26.1.0.0"};
       }},
      {"a recorded install Codex updated by itself",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         w.place_portable_codex(root, "26.1.0.0");
         record_all({{text(root), "26.0.0.0"}});
         return Detected{"external", text(root), "portable", "26.1.0.0"};
       }},
      {"the version key clamps each part, so a clamped record still matches",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         w.place_portable_codex(root, "65535.1.0.0");
         record_all({{text(root), "70000.1"}});
         return Detected{"managed", text(root), "portable", "65535.1.0.0"};
       }},
      {"a record spelling the package's path otherwise is not the package's",
       [](SimulatedWindowsHost& w, const fs::path&) {
         const fs::path package = w.root() / "WindowsApps" / "OpenAI.Codex_26.2";
         fs::create_directories(package);
         w.register_package(package, "26.2.0.0");
         std::string shouted = text(package);
         std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
         record_all({{shouted, "26.2.0.0"}, {text(package) + "/", "26.2.0.0"}, {text(package) + "\\", "26.2.0.0"}});
         return Detected{"external", text(package), "msix", "26.2.0.0"};
       }},
      {"the registered package recorded by its exact path",
       [](SimulatedWindowsHost& w, const fs::path&) {
         const fs::path package = w.root() / "WindowsApps" / "OpenAI.Codex_26.2";
         fs::create_directories(package);
         w.register_package(package, "26.2.0.0");
         record_all({{text(package), "26.2.0.0"}});
         return Detected{"managed", text(package), "msix", "26.2.0.0"};
       }},
      {"an unreadable provenance file counts as no records",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         w.place_portable_codex(root, "26.1.0.0");
         tvq::testing::write_file(*tvq::app::manager_data_dir() / "provenance.json", "{ not json");
         return Detected{"external", text(root), "portable", "26.1.0.0"};
       }},
      {"a folder declaring another product is not Codex",
       [](SimulatedWindowsHost& w, const fs::path& root) {
         w.place_portable_codex(root, "26.1.0.0", "OpenAI.ChatGPT-Desktop");
         record_all({{text(root), "26.1.0.0"}});
         return Detected{"none"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedWindowsHost world;
    const WindowsUpdateContext context = tvq::commands::windows_update_context(*world.state);
    // The settings' default root lies in the sandbox, spelled as this machine spells paths.
    ASSERT_EQ(context.install_root, text(world.default_install_root()));
    const Detected expected = c.arrange(world, world.default_install_root());

    const auto status = tvq::app::windows_provenance_state(context);
    EXPECT_EQ(status.status, expected.status);
    EXPECT_FALSE(status.running);
    ASSERT_EQ(status.installed.has_value(), expected.path.has_value());
    if (!status.installed) continue;
    EXPECT_EQ(status.installed->path, *expected.path);
    EXPECT_EQ(status.installed->source, *expected.source);
    EXPECT_EQ(status.installed->version, *expected.version);
    EXPECT_EQ(tvq::app::detect_windows_codex(context.install_root, stored_records()), status.installed);
    EXPECT_EQ(tvq::app::unwrap_or_detect_provenance(std::nullopt, context), status.installed);
  }
}

TEST(WindowsDetection, RunningComesFromTheProcessTable) {
  SimulatedWindowsHost world;
  const WindowsUpdateContext context = tvq::commands::windows_update_context(*world.state);
  const fs::path root = world.place_portable_codex(world.default_install_root(), "26.1.0.0");
  record_all({{text(root), "26.1.0.0"}});
  auto codex = tvq::win_engine::testing::start_codex_copy(root / "Codex.exe");
  ASSERT_TRUE(codex.has_value());
  EXPECT_TRUE(tvq::app::windows_provenance_state(context).running);

  const auto failing = [](const fs::path&) -> std::expected<bool, tvq::win_engine::WinEngineError> {
    return std::unexpected(tvq::win_engine::WinEngineError::io("process list unavailable"));
  };
  const auto status = tvq::app::windows_provenance_state(context, failing);
  EXPECT_EQ(status.status, "managed");
  EXPECT_FALSE(status.running);

  ASSERT_TRUE(tvq::win_engine::close_managed_install_processes(0s, root).has_value());
  EXPECT_FALSE(tvq::app::windows_provenance_state(context).running);
}

TEST(WindowsDetection, DiagnosticsReportTheDetectedInstall) {
  SimulatedWindowsHost world;
  const fs::path root = world.place_portable_codex(world.default_install_root(), "26.1.0.0");
  record_all({{text(root), "26.1.0.0"}});
  const auto diagnostics = tvq::commands::collect_diagnostics(*world.state, tvq::commands::system_diagnostics_sources());
  EXPECT_EQ(diagnostics.install_status,
            "windows status=managed source=portable version=26.1.0.0 path=" + text(root));
}

TEST(WindowsProvenanceRecord, ReplacesThePreviousPathAndAppendsTheNewOne) {
  SimulatedWindowsHost world;
  record_all({{"C:/Old", "1.0"}, {"C:/Keep", "2.0"}});
  const InstalledWindowsCodex previous = codex("C:/Old", "1.0", "portable");
  const InstalledWindowsCodex detected = codex("C:/New", "26.1.0", "portable");
  const auto outcome = tvq::app::record_windows_provenance(previous, detected, "manager-installed-portable");

  auto expected = tvq::records::OperationOutcome::succeeded("present", "managed");
  expected.path = "C:/New";
  expected.cleanup = tvq::records::AncillaryStatus::not_applicable();
  EXPECT_EQ(outcome, expected);
  const auto records = stored_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "C:/Keep");
  EXPECT_EQ(records[1].path, "C:/New");
  EXPECT_EQ(records[1].build, version_key("26.1.0"));
  EXPECT_EQ(records[1].source, "manager-installed-portable");
}

TEST(WindowsProvenanceRecord, AFailedSaveLeavesTheInstallStandingAndAsksForARetry) {
  SimulatedWindowsHost world;
  record_all({{"C:/Keep", "2.0"}});
  const InstalledWindowsCodex detected = codex("C:/New", "26.1.0", "msix");
  tvq::app::FileOps ops = tvq::app::system_file_ops();
  ops.write_new_file = [](const fs::path&, std::string_view, tvq::platform::FileAccess) {
    return std::make_error_code(std::errc::no_space_on_device);
  };
  tvq::records::OperationOutcome outcome;
  {
    tvq::app::ScopedFileOps failing(ops);
    outcome = tvq::app::record_windows_provenance(std::nullopt, detected, "manager-installed-msix");
  }
  EXPECT_TRUE(outcome.primary_ok);
  EXPECT_EQ(outcome.app_state, "present");
  EXPECT_EQ(outcome.install_class, "external");
  EXPECT_EQ(outcome.path, "C:/New");
  EXPECT_EQ(outcome.provenance.state, "failed");
  ASSERT_TRUE(outcome.provenance.detail.has_value());
  const std::string& detail = *outcome.provenance.detail;
  EXPECT_TRUE(detail.starts_with("托管记录保存失败（write provenance: ")) << detail;
  EXPECT_TRUE(detail.ends_with("）")) << detail;
  EXPECT_EQ(outcome.warnings,
            std::vector<std::string>{detail + "；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装"});
  EXPECT_EQ(outcome.recovery_actions, std::vector<std::string>{"record_provenance"});
  EXPECT_EQ(outcome.cleanup, tvq::records::AncillaryStatus::not_applicable());
  EXPECT_TRUE(tvq::app::outcome_has_failed_ancillary(outcome));
  // The stored records are untouched.
  ASSERT_EQ(stored_records().size(), 1u);
  EXPECT_EQ(stored_records()[0].path, "C:/Keep");
}

TEST(WindowsAdoption, AChosenFolderIsRefusedWithTheFirstFailingStep) {
  SimulatedWindowsHost world;
  const fs::path file = world.root() / "Codex.exe";
  tvq::testing::write_file(file, "not a folder");
  const fs::path classic = world.place_portable_codex(world.root() / "Classic", "1.2.0.0", "OpenAI.ChatGPT-Desktop");
  const fs::path zero = world.place_portable_codex(world.root() / "Zero", "0.0.0.0");
  fs::create_directories(world.root() / "Empty");
  const auto not_found = ManagerError::internal(
      "未在所选位置识别到 Codex 安装：需要 ChatGPT.exe / Codex.exe 入口，且 AppxManifest.xml 声明的包身份必须是 "
      "OpenAI.Codex（其他产品如 ChatGPT Classic 不受本工具管理）");
  const struct {
    std::string folder;
    ManagerError error;
  } cases[] = {
      {text(world.root() / "missing"), ManagerError::internal("所选位置不存在，请选择已安装的 Codex 文件夹")},
      {"", ManagerError::internal("所选位置不存在，请选择已安装的 Codex 文件夹")},
      {text(file), ManagerError::internal("所选位置必须是 Codex 安装文件夹")},
      {text(classic), not_found},
      {text(world.root() / "Empty"), not_found},
      {text(zero), ManagerError::internal("无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录")},
  };
  const WindowsUpdateContext context = tvq::commands::windows_update_context(*world.state);
  for (const auto& c : cases) {
    const auto verified = tvq::app::verify_selected_windows_install(c.folder);
    ASSERT_FALSE(verified.has_value()) << c.folder;
    EXPECT_EQ(verified.error(), c.error) << c.folder;
    const auto adopted = tvq::app::adopt_selected_windows_install(context, c.folder);
    ASSERT_FALSE(adopted.has_value());
    EXPECT_EQ(adopted.error(), c.error);
  }
  // Nothing is written when verification fails.
  EXPECT_FALSE(fs::exists(*tvq::app::manager_data_dir() / "provenance.json"));
}

TEST(WindowsAdoption, AdoptingAFolderTwiceKeepsOneRecordAtTheEnd) {
  SimulatedWindowsHost world;
  const WindowsUpdateContext context = tvq::commands::windows_update_context(*world.state);
  const fs::path root = world.place_portable_codex(world.default_install_root(), "26.1.0.0");
  const fs::path other = world.place_portable_codex(world.root() / "Other", "26.0.0.0");

  const auto first = tvq::app::adopt_selected_windows_install(context, text(root));
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(first->status, "managed");
  ASSERT_TRUE(tvq::app::adopt_selected_windows_install(context, text(other)).has_value());
  const auto again = tvq::app::adopt_selected_windows_install(context, text(root));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, "managed");
  EXPECT_EQ(again->installed->path, text(root));

  const auto records = stored_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, text(other));
  EXPECT_EQ(records[1].path, text(root));
  for (const auto& record : records) EXPECT_EQ(record.source, "adopted-external");
  EXPECT_EQ(records[1].build, version_key("26.1.0.0"));
}

TEST(WindowsAdoption, AdoptingTheDetectedInstall) {
  SimulatedWindowsHost world;
  const WindowsUpdateContext context = tvq::commands::windows_update_context(*world.state);
  const auto nothing = tvq::app::adopt_external_windows_install(context);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), ManagerError::internal("no Windows Codex detected to adopt"));
  EXPECT_TRUE(stored_records().empty());

  // A recorded folder elsewhere is not what this adoption looks at.
  const fs::path elsewhere = world.place_portable_codex(world.root() / "Elsewhere", "25.0.0.0");
  record_all({{text(elsewhere), "25.0.0.0"}});
  const fs::path package = world.root() / "WindowsApps" / "OpenAI.Codex_26.2";
  fs::create_directories(package);
  world.register_package(package, "26.2.0.0");
  const auto adopted = tvq::app::adopt_external_windows_install(context);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().display();
  const auto records = stored_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].path, text(package));
  EXPECT_EQ(records[1].source, "adopted-external");
  EXPECT_EQ(records[1].build, version_key("26.2.0.0"));
  // The recorded folder still wins the detection, and it is managed.
  EXPECT_EQ(adopted->installed->path, text(elsewhere));
  EXPECT_EQ(adopted->status, "managed");
}

TEST(WindowsProvenancePaths, RetainAndCompare) {
  tvq::testing::Sandbox sandbox;
  const fs::path present = sandbox.root() / "present";
  fs::create_directories(present);
  const std::vector<ManagedRecord> records{
      {text(present), 1, "a", 1}, {text(sandbox.root() / "gone"), 2, "b", 2}, {text(present), 3, "c", 3}};
  const auto existing = tvq::app::retain_existing_paths(records);
  ASSERT_EQ(existing.size(), 2u);
  EXPECT_EQ(existing[0].build, 1u);
  EXPECT_EQ(existing[1].build, 3u);
  const auto others = tvq::app::retain_other_paths(records, text(present));
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].build, 2u);
  EXPECT_EQ(tvq::app::retain_other_paths(records, text(present) + "/").size(), 3u);

  const std::vector<std::string> paths{"C:\\Users\\ann\\Codex", "/opt/codex"};
  const struct {
    const char* path;
    bool contained;
  } cases[] = {
      {"C:\\Users\\ann\\Codex", true}, {"C:/Users//ann/./Codex/", true}, {"C:\\Users\\ann\\codex", false},
      {"/opt/codex", true},            {"opt/codex", false},              {"\\opt\\codex", true},
      {"C:\\Users\\ann", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::contains_path(c.path, paths), c.contained) << c.path;
}

}  // namespace

}  // namespace win_update_test
