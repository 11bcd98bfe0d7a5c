// The release picker's commands on a simulated Windows host, as the front
// end calls them: pick a local package, confirm it under a token, install.
// The tests read the answers, the completion the lease recorded, the
// settings and the user's environment (Codex's own updater switch), the
// download cache and what the gates leave claimable.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/download_flags.h"
#include "src/app/windows/install_tx.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_historical_install.h"
#include "platform/path_text.h"
#include "src/tests/windows_command_world.h"
#include "src/tests/windows_install_world.h"
#include "testing/file_system.h"

namespace win_historical_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::AppSettings;
using tvq::test::err_record;
using tvq::test::ok_value;

// An answer as one text, so a difference shows what was said.
std::string said(const std::optional<tvq::commands::Answer>& answer) {
  // An absent answer gets its own text, so two sides can be compared without reading an empty
  // optional. The prefix keeps an ok and an error apart even when their JSON is the same.
  return answer ? (answer->ok ? "ok " : "err ") + answer->json : "no answer";
}

// Fixture for a full local-package install. A test usually calls pick_package for the selection,
// begin for a token, and install_args to join the two into one confirmed request, which it then
// changes in one place. Settings have to be saved before the install call, because the install
// reads them.
class HistoricalCommands : public ::testing::Test {
 protected:
  HistoricalCommands() {
    // The factory builds the install system from the manager state it is given, so the journal
    // uses that state's updater switch and host. The short closing steps and the one-second
    // early-exit window keep the tests from waiting at normal pace.
    w.world().context.windows.install_system = [this](const tvq::state::ManagerState& state) {
      tvq::app::WindowsInstallSystem system{
          .journal = tvq::app::program_journal_context(state.codex_self_update, state.host)};
      system.close_install = tvq::test::quick_close;
      system.portable_steps.early_exit_window = 1s;
      system.portable_steps.pacing = tvq::test::quick_close_pacing();
      return system;
    };
    w.host.answer_health();
    w.host.answer_portable_integration(true);
    w.host.answer_removal(tvq::test::SimulatedWindowsHost::Removal::Removes);
    w.host.answer_dependency_precheck(std::vector<std::string>{});
  }
  // The packaged app is built to sleep, so it can still be running from one of the install folders
  // when a test ends. This body runs before the members are destroyed, so the host can still name
  // its folders. The results are ignored because a folder may have nothing to close.
  ~HistoricalCommands() override {
    for (const auto& folder : {w.host.default_install_root(), w.host.windows_apps(), chosen_root()}) {
      (void)tvq::test::quick_close(5s, folder);
    }
  }

  // Loads, changes and writes back the whole settings record, so fields the callback does not
  // touch keep their values. Call it before the install under test.
  void save(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = tvq::app::load_settings(tvq::app::manager_data_dir(), w.world().manager.host).settings;
    change(settings);
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
  AppSettings settings() {
    return tvq::app::load_settings(tvq::app::manager_data_dir(), w.world().manager.host).settings;
  }

  // The user picks an OpenAI-signed package in their Downloads folder; the
  // pick command answers its selection.
  json pick_package() {
    // The app inside the package only sleeps, so once started it stays up past the early-exit
    // window instead of looking like a failed start.
    const auto built = tvq::test::build_codex_package({.app_steps = {"sleep", "60000"}});
    picked = w.host.root() / "Downloads" / "Codex-26.1.3.msix";
    tvq::testing::write_file(picked, built.bytes);
    w.host.sign_as_publisher(picked);
    // This is the program's own path for its copy of the picked file. The host's answers about
    // signature, deployment and conflicts are tied to this path, not to the file in Downloads.
    const fs::path copy = tvq::app::local_package_copy_path(picked, "Codex-26.1.3.msix").value();
    w.host.sign_files_in(copy.parent_path());
    tvq::testing::write_file(copy, built.bytes);
    w.host.answer_deployment(copy, {});
    w.host.answer_conflict_probe(tvq::test::SimulatedWindowsHost::package_full_name(copy), false);
    // The copy lay there only while the host's answers were prepared. With it gone, a package
    // found at this path later was put there by the program.
    fs::remove(copy);
    // One queued answer serves one pick. A further pick without a new answer counts as cancelled.
    w.world().pickers.queue_answer(tvq::platform::PickedEntry(picked));
    return ok_value(w.call("historical_pick_local_package", {{"architecture", "x64"}}));
  }

  // Takes the operation lock and returns the token that the install must present. If the answer is
  // not a string, it returns an empty token instead of throwing.
  std::string begin(std::string kind = "install") {
    const json token = ok_value(w.call("begin_operation", {{"kind", kind}}));
    return token.is_string() ? token.get<std::string>() : std::string();
  }
  // A request that should succeed on a host without Codex: the release, asset and path come from
  // the selection, and the three null expectations say that nothing is installed. The tests below
  // break one of these values at a time.
  json install_args(const json& selection, const std::string& token) {
    return {{"confirm", true},
            {"token", token},
            {"releaseTag", selection["releaseTag"]},
            {"assetName", selection["assetName"]},
            {"localPath", selection["path"]},
            {"architecture", "x64"},
            {"blockUpdates", true},
            {"installRoot", nullptr},
            {"expected", {{"currentPath", nullptr}, {"currentVersion", nullptr}, {"currentSource", nullptr}}}};
  }
  // Returns "none" while no completion is recorded for the token, which tells a request refused
  // before the lease from one that failed under it.
  std::string completion(const std::string& token) {
    const json done = ok_value(w.call("get_operation_completion", {{"token", token}}));
    return done.is_object() ? done["state"].get<std::string>() : "none";
  }
  // Only a path. The tests that use it create its parent folder and leave the folder itself to the
  // install.
  fs::path chosen_root() const { return w.host.root() / "chosen" / "Codex"; }

  tvq::test::WindowsCommandWorld w;
  // Set by pick_package, and empty before that call.
  fs::path picked;
};

// Picks three times: a correctly signed package, a cancelled dialog, and the same file after its
// signature was changed to another publisher.
TEST_F(HistoricalCommands, APickedPackageIsCheckedAndCancelIsNull) {
  const json selection = pick_package();
  EXPECT_EQ(selection["releaseTag"], "local-signed-26.1.3");
  EXPECT_EQ(selection["fileName"], "Codex-26.1.3.msix");
  EXPECT_EQ(selection["path"], tvq::platform::path_to_utf8(picked));
  EXPECT_EQ(selection["packageVersion"], "26.1.0.0");
  const auto requests = w.world().pickers.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "选择从 GitHub Release 下载的 Codex 安装包");

  // Cancelled: null, not an error.
  EXPECT_EQ(w.call("historical_pick_local_package", {{"architecture", "AMD64"}}).answer,
            tvq::test::ok("null"));
  // A file that is not OpenAI's is refused with the check's own text.
  w.host.set_signature(picked, "Valid", "CN=Someone Else");
  // The first pick used up its queued answer, so the file is queued again.
  w.world().pickers.queue_answer(tvq::platform::PickedEntry(picked));
  EXPECT_EQ(said(w.call("historical_pick_local_package", {{"architecture", "x64"}}).answer),
            said(err_record("signature",
                       "update engine error: 本地 MSIX Authenticode 验证失败：status=Valid，subject=CN=Someone Else")));
}

// Each bad request is refused while its token stays usable: the lock is still held, no completion
// is recorded, and the same token finally installs.
TEST_F(HistoricalCommands, TheGatesBeforeTheLeaseLeaveTheTokenClaimable) {
  const json selection = pick_package();
  const std::string token = begin();
  // One gate: the change that trips it, applied to an otherwise good request, and the answer
  // expected from it.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    tvq::commands::Answer answer;
  };
  // The architecture is normalised before it is compared with the host: "aarch64" is refused as
  // arm64 on an X64 device, whereas "ia32" is not known and is echoed as given.
  const Case cases[] = {
      {"no confirmation", [](json& args) { args["confirm"] = false; },
       err_record("internal_error", "拒绝执行：Windows 历史版本安装必须带显式 confirm")},
      {"an unknown architecture", [](json& args) { args["architecture"] = "ia32"; },
       err_record("internal_error", "不支持的安装包架构：ia32（仅支持 arm64 / x64）")},
      {"a package this host cannot run", [](json& args) { args["architecture"] = "aarch64"; },
       err_record("engine_error", "update engine error: 安装包架构 arm64 无法在当前设备架构 X64 上运行")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one case's change cannot carry over into the next.
    json args = install_args(selection, token);
    c.change(args);
    EXPECT_EQ(said(w.call("win_install_historical_release", args).answer), said(c.answer));
    EXPECT_TRUE(w.world().manager.operation_lock.snapshot().has_value());
  }
  // No completion yet, although three installs were attempted: none of them got as far as claiming
  // the token.
  EXPECT_EQ(completion(token), "none");
  // "AMD64" is x64: the same token now installs.
  json args = install_args(selection, token);
  args["architecture"] = "AMD64";
  const json report = ok_value(w.call("win_install_historical_release", args));
  EXPECT_EQ(report["action"], "msix-sideload");
  EXPECT_EQ(completion(token), "succeeded");
}

// The default MSIX route with a chosen root and blockUpdates set. It checks what the install
// changes (the updater switch) and what it must leave alone (the configured root, other cached
// files and the picked file).
TEST_F(HistoricalCommands, ALocalPackageInstallsAndTheUpdaterChoiceFollows) {
  const json selection = pick_package();
  // An unrelated file in the download cache, which must outlast the install. An install from a
  // download clears the cache instead.
  const fs::path other = tvq::app::download_cache_path("x", "kept.msix").value();
  tvq::testing::write_file(other, "kept");
  const std::string token = begin();
  json args = install_args(selection, token);
  args["installRoot"] = tvq::platform::path_to_utf8(chosen_root());
  fs::create_directories(chosen_root().parent_path());

  const auto watched = w.call_watching_lock("win_install_historical_release", args);
  const json report = ok_value(watched.answer);
  // The operation lock must be free by the time the answer arrives, or a caller that starts its
  // next operation at once would find it busy.
  EXPECT_FALSE(watched.lock_taken_at_answer);
  EXPECT_EQ(report["success"], true);
  EXPECT_EQ(report["action"], "msix-sideload");
  EXPECT_EQ(completion(token), "succeeded");
  // No download may still be counted as active and no cancel request may be left set, since these
  // flags are global and outlive the operation.
  EXPECT_EQ(tvq::app::WIN_DOWNLOADS_ACTIVE.load(), 0u);
  EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
  // The updater is switched off with the install, in the settings and the
  // user's environment; the MSIX route keeps the configured root.
  const AppSettings after = settings();
  EXPECT_TRUE(after.disable_codex_self_updates);
  EXPECT_EQ(w.host.user_environment->value("CODEX_SPARKLE_ENABLED"), std::optional<std::string>("false"));
  EXPECT_NE(after.install_root, tvq::platform::path_to_utf8(chosen_root()));
  // A local install keeps the rest of the cache and never touches the file.
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(picked));
}

// The counterpart of the MSIX case: in portable mode the same chosen root is used for the install
// and stored in the settings.
TEST_F(HistoricalCommands, APortableInstallStoresTheChosenRoot) {
  // Saved before the package is picked, so the install already finds portable mode in the
  // settings.
  save([](AppSettings& s) { s.windows_install_mode = "portable"; });
  const json selection = pick_package();
  const std::string token = begin();
  json args = install_args(selection, token);
  args["installRoot"] = tvq::platform::path_to_utf8(chosen_root());
  fs::create_directories(chosen_root().parent_path());
  const json report = ok_value(w.call("win_install_historical_release", args));
  EXPECT_EQ(report["action"], "portable-fallback");
  EXPECT_EQ(settings().install_root, tvq::platform::path_to_utf8(chosen_root()));
  EXPECT_TRUE(fs::exists(chosen_root()));
}

// The file itself stays the same. Changing the confirmed tag from 26.1.3 to 26.1.2 has the same
// effect as a changed file: what was confirmed no longer matches what the package says.
TEST_F(HistoricalCommands, AChangedLocalPackageIsStaleAndInstallsNothing) {
  const json selection = pick_package();
  const std::string token = begin();
  json args = install_args(selection, token);
  args["releaseTag"] = "local-signed-26.1.2";
  EXPECT_EQ(w.call("win_install_historical_release", args).answer,
            err_record("stale_expectation", "本地 MSIX 在确认后发生变化，请重新选择并确认"));
  // Unlike the gates above, this check runs under the lease, so the token is spent: a completion
  // exists, it is not a success, and the lock is free again.
  EXPECT_NE(completion(token), "none");
  EXPECT_NE(completion(token), "succeeded");
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
  EXPECT_FALSE(w.host.user_environment->written());
}

// The environment refuses writes, so switching the updater off fails, and so does putting the
// earlier policy back. The answer has to name both, because the user's environment may need
// attention.
TEST_F(HistoricalCommands, AFailedPolicyApplyIsRestoredAndBothFailuresAreNamed) {
  const json selection = pick_package();
  const std::string token = begin();
  // Set after the token is taken and before the install, so that the updater policy is the step
  // that meets the failure.
  w.host.user_environment->fail_with("environment is read-only");
  const auto answer = w.call("win_install_historical_release", install_args(selection, token)).answer;
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok);
  const json error = json::parse(answer->json);
  const std::string message = error["message"].get<std::string>();
  EXPECT_EQ(error["code"], "internal_error") << message;
  EXPECT_NE(message.find("；同时恢复安装前的 Codex 自更新策略失败："), std::string::npos) << message;
  // The saved setting is back at its old value even though the environment could not be restored,
  // and the package was not installed.
  EXPECT_FALSE(settings().disable_codex_self_updates);
  EXPECT_FALSE(ok_value(w.call("win_status"))["installed"].is_object());
}

// The updater is already off and the request asks for off, so there is no policy change to apply
// or undo. A failing install must then leave both the setting and the environment as they were.
TEST_F(HistoricalCommands, AnUnchangedUpdaterChoiceIsNeverTouchedByAFailure) {
  save([](AppSettings& s) { s.disable_codex_self_updates = true; });
  const json selection = pick_package();
  const std::string token = begin();
  json args = install_args(selection, token);
  // Nothing is installed, so an expected current version of 26.0.0 cannot match and the install
  // fails.
  args["expected"]["currentVersion"] = "26.0.0";
  const auto answer = w.call("win_install_historical_release", args).answer;
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_FALSE(w.host.user_environment->written());
  EXPECT_TRUE(settings().disable_codex_self_updates);
}

// Writes the variable, then the worker running the install is lost.
class LostAfterWrite final : public tvq::platform::UserEnvironment {
 public:
  // Shares the host's own environment object, so the test can still read through the host what was
  // written here.
  explicit LostAfterWrite(std::shared_ptr<tvq::test::FileUserEnvironment> file) : file_(std::move(file)) {}
  std::expected<tvq::platform::VariableWrite, std::string> set_variable(std::string_view name,
                                                                        std::optional<std::string_view> value) override {
    (void)file_->set_variable(name, value);
    // Thrown rather than returned as an error value: a returned error would be handled as an
    // ordinary failure and lead to the restore, while this ends the task itself.
    throw std::runtime_error("the blocking worker went away");
  }

 private:
  std::shared_ptr<tvq::test::FileUserEnvironment> file_;
};

// When the task is lost, the answer is the exception's text behind "join: ". The step that would
// restore the policy does not run, yet the operation must still be closed.
TEST_F(HistoricalCommands, ALostTaskIsAJoinErrorAndRestoresNothing) {
  auto sources = w.host.state_sources();
  sources.user_environment = std::make_shared<LostAfterWrite>(w.host.user_environment);
  // The replaced environment has to be in place before the package is picked and the token taken,
  // so that the whole operation runs against it.
  w.use_sources(std::move(sources));
  const json selection = pick_package();
  const std::string token = begin();
  const auto answer = w.call("win_install_historical_release", install_args(selection, token)).answer;
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(said(answer), said(err_record("internal_error", "join: the blocking worker went away")));
  // The switch went off as the task was lost; nothing put it back.
  EXPECT_EQ(w.host.user_environment->value("CODEX_SPARKLE_ENABLED"), std::optional<std::string>("false"));
  // Losing the task still records a completion and frees the lock; otherwise the token would stay
  // open and block later operations.
  EXPECT_NE(completion(token), "none");
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
}

}  // namespace win_historical_commands_test
