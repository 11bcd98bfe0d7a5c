#include "src/commands/manager_update.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/core/settings_store.h"
#include "src/errors/command_error.h"
#include "platform/program_file.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "src/tests/minisign_signer.h"
#include "src/tests/updater_config_for_tests.h"
#include "testing/loopback_http_server.h"
#include "testing/package_contents.h"
#include "testing/sandbox.h"
#include "testing/deadlines.h"

namespace manager_update_test {

namespace {

using namespace std::chrono_literals;
using tvq::commands::ManagerUpdateContext;
using tvq::records::CommandError;
using tvq::records::ManagerUpdateInfo;
using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;
using tvq::testing::LoopbackHttpServer;
using tvq::testing::MinisignSigner;

constexpr std::string_view feed_path = "/manager/latest.json";
constexpr std::string_view platform = "linux-x86_64";
const std::string package_bytes = "new manager program 0.6.0\n" + std::string(70'000, '\x7f');

CommandError record(const tvq::errors::ManagerError& error) { return tvq::errors::from_manager_error(error); }

// A feed and its packages served on 127.0.0.1, a throwaway signing key, and
// an installer stand-in that records what it was handed.
struct ManagerUpdateTest : ::testing::Test {
  tvq::testing::Sandbox sandbox;
  MinisignSigner signer;
  std::mutex mutex;
  std::string feed_text;
  std::string served_package = package_bytes;
  LoopbackHttpServer server{[this](const HttpRequest& request) {
    std::lock_guard lock(mutex);
    if (request.target == feed_path) return HttpReply{200, feed_text, 0ms};
    if (request.target == "/pkg") return HttpReply{200, served_package, 0ms};
    return HttpReply{404, "", 0ms};
  }};
  std::vector<std::string> installed;  // the bytes of each file handed over
  std::optional<std::string> busy_reason;
  int download_dirs = 0;

  void serve_feed(const nlohmann::json& feed) {
    std::lock_guard lock(mutex);
    feed_text = feed.dump();
  }

  nlohmann::json package_entry(std::string_view signature_file) const {
    return {{"url", server.url("/pkg")}, {"signature", tvq::testing::base64(signature_file)}};
  }

  // A feed offering `version` with a correct signature for this platform.
  nlohmann::json feed(std::string_view version, std::optional<std::string> notes = "Fixes.") const {
    nlohmann::json doc{{"version", version},
                       {"pub_date", "2026-12-01T00:00:00Z"},
                       {"platforms", {{platform, package_entry(signer.sign(package_bytes))}}}};
    if (notes) doc["notes"] = *notes;
    return doc;
  }

  ManagerUpdateContext context() {
    ManagerUpdateContext c;
    c.settings = tvq::records::AppSettings::defaults("");
    c.config = tvq::test::updater_config_for_tests(server.url(feed_path), signer.public_key_config(), platform);
    c.operation_busy = [this] { return busy_reason; };
    c.make_download_dir = [this]() -> std::expected<std::filesystem::path, tvq::errors::ManagerError> {
      auto dir = sandbox.root() / ("download-" + std::to_string(++download_dirs));
      std::filesystem::create_directories(dir);
      return dir;
    };
    c.install = [this](const tvq::platform::PackageFile& file) -> std::expected<void, std::string> {
      installed.push_back(tvq::testing::package_contents(file));
      return {};
    };
    return c;
  }
};

TEST_F(ManagerUpdateTest, CheckOffersOnlyNewerVersions) {
  struct Case {
    std::string version;
    std::optional<std::string> notes;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"0.6.0", "Fixes.", R"({"version":"0.6.0","currentVersion":"0.5.9","body":"Fixes."})"},
      {"0.6.0", std::nullopt, R"({"version":"0.6.0","currentVersion":"0.5.9","body":null})"},
      {"0.5.10", "x", R"({"version":"0.5.10","currentVersion":"0.5.9","body":"x"})"},
      {"0.5.9", "x", "null"},
      {"0.5.9+rebuild", "x", "null"},
      {"0.6.0-beta.1", "x", R"({"version":"0.6.0-beta.1","currentVersion":"0.5.9","body":"x"})"},
      {"0.5.9-rc.1", "x", "null"},
      {"0.4.12", "x", "null"},
  };
  for (const auto& c : cases) {
    serve_feed(feed(c.version, c.notes));
    auto got = tvq::commands::manager_check_update(context());
    ASSERT_TRUE(got.has_value()) << c.version << ": " << got.error().display();
    EXPECT_EQ(tvq::records::write_manager_update_check(*got), c.answer) << c.version;
  }
  EXPECT_EQ(server.count("/pkg"), 0u);
}

TEST_F(ManagerUpdateTest, InstallHandsOverExactlyTheVerifiedBytes) {
  serve_feed(feed("0.6.0"));
  // Expected texts arrive with blanks around them (U+3000 and U+00A0 too).
  auto done = tvq::commands::manager_install_update(context(), " 0.6.0\xE3\x80\x80", "\xC2\xA0" "0.5.9\n");
  ASSERT_TRUE(done.has_value()) << done.error().display();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0], package_bytes);
  EXPECT_EQ(server.count("/pkg"), 1u);
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "download-1"));
}

TEST_F(ManagerUpdateTest, VerifiedPackageReplacesTheProgramFile) {
  serve_feed(feed("0.6.0"));
  const auto program = sandbox.root() / "bin" / "zorv-tessarin";
  tvq::testing::write_file(program, "old program");
  auto c = context();
  c.install = [&](const tvq::platform::PackageFile& file) -> std::expected<void, std::string> {
    if (auto ec = tvq::platform::replace_program_file(file, program)) return std::unexpected(ec.message());
    return {};
  };
  ASSERT_TRUE(tvq::commands::manager_install_update(c, "0.6.0", "0.5.9").has_value());
  EXPECT_EQ(tvq::testing::read_file(program), package_bytes);

  // A tampered package never reaches the program file.
  serve_feed(feed("0.7.0"));
  {
    std::lock_guard lock(mutex);
    served_package = "tampered";
  }
  c.config.current_version = "0.6.0";
  ASSERT_FALSE(tvq::commands::manager_install_update(c, "0.7.0", "0.6.0").has_value());
  EXPECT_EQ(tvq::testing::read_file(program), package_bytes);
}

TEST_F(ManagerUpdateTest, LegacySignaturesAreAcceptedToo) {
  auto doc = feed("0.6.0");
  doc["platforms"][platform] = package_entry(signer.sign(package_bytes, MinisignSigner::Form::Legacy));
  serve_feed(doc);
  ASSERT_TRUE(tvq::commands::manager_install_update(context(), "0.6.0", "0.5.9").has_value());
  EXPECT_EQ(installed.size(), 1u);
}

TEST_F(ManagerUpdateTest, ChangedOfferIsRefusedBeforeAnyDownload) {
  struct Case {
    std::string feed_version;
    std::string expected_version;
    std::string expected_current;
  };
  for (const Case& c : {Case{"0.6.1", "0.6.0", "0.5.9"}, Case{"0.6.0", "0.6.0", "0.5.8"},
                        Case{"0.6.0", "v0.6.0", "0.5.9"}, Case{"0.6.0", "0.6.0.", "0.5.9"}}) {
    serve_feed(feed(c.feed_version));
    auto refused = tvq::commands::manager_install_update(context(), c.expected_version, c.expected_current);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(record(refused.error()),
              (CommandError{"stale_expectation", "管理器更新内容已变化，请重新检查后再确认。"}));
  }
  EXPECT_EQ(server.count("/pkg"), 0u);
  EXPECT_TRUE(installed.empty());
  EXPECT_EQ(download_dirs, 0);
}

TEST_F(ManagerUpdateTest, NoUpdateAtInstallTime) {
  serve_feed(feed("0.5.9"));
  auto refused = tvq::commands::manager_install_update(context(), "0.6.0", "0.5.9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(record(refused.error()),
            (CommandError{"engine_error", "update engine error: No manager update is available."}));
}

// Every failing install leaves the installer stand-in uncalled.
TEST_F(ManagerUpdateTest, FailedInstallsNeverReachTheInstaller) {
  const MinisignSigner foreign({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
  const std::string prefix = "update engine error: install manager update: ";
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> edit_feed;
    std::string served;
    CommandError error;
    std::size_t package_requests;
  };
  const std::vector<Case> cases{
      {"tampered package", nullptr, package_bytes + "!",
       {"signature", prefix + "signature verification failed: the file does not match its signature"}, 1},
      {"foreign key",
       [&](nlohmann::json& doc) { doc["platforms"][platform] = package_entry(foreign.sign(package_bytes)); },
       package_bytes,
       {"signature", prefix + "signature verification failed: the signature was made with key "
                              "0123456789ABCDEF, the trusted key is " + signer.key_id_hex()},
       1},
      {"edited trusted comment",
       [&](nlohmann::json& doc) {
         std::string file = signer.sign(package_bytes);
         file.replace(file.find("timestamp:1"), 11, "timestamp:2");
         doc["platforms"][platform] = package_entry(file);
       },
       package_bytes,
       {"signature", prefix + "signature verification failed: the trusted comment does not match its signature"},
       1},
      {"no signature for this platform",
       [&](nlohmann::json& doc) { doc["platforms"][platform].erase("signature"); }, package_bytes,
       {"engine_error", "update engine error: check manager update before install: invalid manager feed entry "
                        "for linux-x86_64: missing field `signature`"},
       0},
      {"no package for this platform",
       [&](nlohmann::json& doc) {
         doc["platforms"] = {{"windows-x86_64", package_entry(signer.sign(package_bytes))}};
       },
       package_bytes,
       {"engine_error",
        "update engine error: check manager update before install: the manager feed has no package for "
        "linux-x86_64"},
       0},
      {"signature that is not Base64",
       [&](nlohmann::json& doc) { doc["platforms"][platform]["signature"] = "%%%"; }, package_bytes,
       {"signature", prefix + "signature verification failed: malformed signature file"}, 0},
      {"package missing on the server",
       [&](nlohmann::json& doc) { doc["platforms"][platform]["url"] = server.url("/gone"); }, package_bytes,
       {"engine_error", prefix + "HTTP status 404 from " + server.origin()}, 0},
  };
  for (const auto& c : cases) {
    auto doc = feed("0.6.0");
    if (c.edit_feed) c.edit_feed(doc);
    serve_feed(doc);
    {
      std::lock_guard lock(mutex);
      served_package = c.served;
    }
    const std::size_t before = server.count("/pkg");
    auto refused = tvq::commands::manager_install_update(context(), "0.6.0", "0.5.9");
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(record(refused.error()), c.error) << c.name;
    EXPECT_EQ(server.count("/pkg") - before, c.package_requests) << c.name;
    EXPECT_TRUE(installed.empty()) << c.name;
  }
  for (int i = 1; i <= download_dirs; ++i) {
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / ("download-" + std::to_string(i))));
  }
}

TEST_F(ManagerUpdateTest, RunningOperationRefusesTheInstall) {
  serve_feed(feed("0.6.0"));
  busy_reason = "another operation is running: install";
  auto refused = tvq::commands::manager_install_update(context(), "0.6.0", "0.5.9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(record(refused.error()), (CommandError{"operation_busy", "another operation is running: install"}));
  EXPECT_EQ(server.count("/pkg"), 0u);
  EXPECT_TRUE(installed.empty());
}

TEST_F(ManagerUpdateTest, OperationStartedDuringTheDownloadStillRefuses) {
  serve_feed(feed("0.6.0"));
  auto c = context();
  int asked = 0;
  c.operation_busy = [&]() -> std::optional<std::string> {
    return ++asked == 1 ? std::nullopt : std::optional<std::string>("busy now");
  };
  auto refused = tvq::commands::manager_install_update(c, "0.6.0", "0.5.9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(record(refused.error()), (CommandError{"operation_busy", "busy now"}));
  EXPECT_EQ(server.count("/pkg"), 1u);
  EXPECT_TRUE(installed.empty());
}

// The program's busy check: this process's operation or another instance
// holding the lock file, with the lock's own text.
TEST_F(ManagerUpdateTest, ProgramBusyCheckAsksTheOperationLock) {
  const auto lock_path = sandbox.root() / "data" / "operation.lock";
  const tvq::app::OperationLock lock(lock_path);
  const tvq::app::OperationLock other_instance(lock_path);
  auto c = context();
  c.operation_busy = tvq::commands::operation_busy_check(lock);
  serve_feed(feed("0.6.0"));

  const auto token = lock.begin(tvq::app::OperationKind::Update, true);
  ASSERT_TRUE(token.has_value());
  auto refused = tvq::commands::manager_install_update(c, "0.6.0", "0.5.9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(record(refused.error()),
            (CommandError{"operation_busy", "已有操作正在进行（update），请等待完成后再试"}));
  ASSERT_TRUE(lock.end(*token).has_value());

  const auto elsewhere = other_instance.begin(tvq::app::OperationKind::Install, false);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(c.operation_busy(), "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试");
  ASSERT_TRUE(other_instance.end(*elsewhere).has_value());
  EXPECT_EQ(server.count("/pkg"), 0u);

  EXPECT_EQ(c.operation_busy(), std::nullopt);
  ASSERT_TRUE(tvq::commands::manager_install_update(c, "0.6.0", "0.5.9").has_value());
  EXPECT_EQ(installed.size(), 1u);
}

TEST_F(ManagerUpdateTest, APoisonedOperationLockCountsAsBusy) {
  const tvq::app::OperationLock lock(sandbox.root() / "data" / "operation.lock");
  auto c = context();
  c.operation_busy = tvq::commands::operation_busy_check(lock);
  serve_feed(feed("0.6.0"));
  EXPECT_THROW((void)lock.with_locked_state([](tvq::app::OperationLockAccess&) { throw 1; }), int);
  auto refused = tvq::commands::manager_install_update(c, "0.6.0", "0.5.9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(record(refused.error()),
            (CommandError{"operation_busy", "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试"}));
  EXPECT_EQ(server.count("/pkg"), 0u);
  EXPECT_TRUE(installed.empty());
}

TEST_F(ManagerUpdateTest, InstallerFailureIsReported) {
  serve_feed(feed("0.6.0"));
  auto c = context();
  c.install = [](const tvq::platform::PackageFile&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("replace the program file: Permission denied"));
  };
  auto refused = tvq::commands::manager_install_update(c, "0.6.0", "0.5.9");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(record(refused.error()),
            (CommandError{"permission",
                          "update engine error: install manager update: replace the program file: Permission denied"}));
}

TEST_F(ManagerUpdateTest, FeedFailures) {
  struct Case {
    std::string feed;
    std::string message;
  };
  const std::vector<Case> cases{
      {"{", "check manager update: invalid manager feed: EOF while parsing an object at line 1 column 1"},
      {R"({"version":"0.6.0"})", "check manager update: invalid manager feed: missing field `platforms` at line 1 column 19"},
      {R"({"version":"six","platforms":{}})", "check manager update: invalid version in the manager feed: \"six\""},
      {R"({"version":"0.6.0","version":"0.7.0","platforms":{}})",
       "check manager update: invalid manager feed: duplicate field `version` at line 1 column 28"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      feed_text = c.feed;
    }
    auto got = tvq::commands::manager_check_update(context());
    ASSERT_FALSE(got.has_value()) << c.feed;
    EXPECT_EQ(got.error().display(), "update engine error: " + c.message) << c.feed;
  }
  auto c = context();
  c.config.endpoint = server.url("/missing.json");
  EXPECT_EQ(tvq::commands::manager_check_update(c).error().display(),
            "update engine error: check manager update: HTTP status 404 from " + server.origin());
  c.config.endpoint = server.url("/missing.json");
  EXPECT_EQ(tvq::commands::manager_install_update(c, "0.6.0", "0.5.9").error().display(),
            "update engine error: check manager update before install: HTTP status 404 from " + server.origin());
}

TEST_F(ManagerUpdateTest, UpdaterWithoutKeyOrPlatformIsNotBuilt) {
  serve_feed(feed("0.6.0"));
  auto no_key = context();
  no_key.config.public_key.clear();
  EXPECT_EQ(tvq::commands::manager_check_update(no_key).error().display(),
            "update engine error: build manager updater: no updater public key is configured");
  auto bad_key = context();
  bad_key.config.public_key = "AAAA";
  EXPECT_EQ(tvq::commands::manager_install_update(bad_key, "0.6.0", "0.5.9").error().display(),
            "update engine error: build manager updater: invalid minisign public key: expected a comment line "
            "and a key line");
  auto no_platform = context();
  no_platform.config.platform.reset();
  EXPECT_EQ(tvq::commands::manager_check_update(no_platform).error().display(),
            "update engine error: build manager updater: no manager packages exist for this platform");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ManagerUpdateTest, CustomProxyWithCredentialsIsRefusedBeforeAnyRequest) {
  tvq::testing::LogCapture log;
  serve_feed(feed("0.6.0"));
  auto c = context();
  c.settings.proxy_mode = tvq::records::ProxyMode::Custom;
  c.settings.custom_proxy_url = "http://user:secret@127.0.0.1:" + std::to_string(server.port());
  const CommandError expected{"engine_error", "update engine error: 代理地址不能包含用户名/密码"};
  EXPECT_EQ(record(tvq::commands::manager_check_update(c).error()), expected);
  EXPECT_EQ(record(tvq::commands::manager_install_update(c, "0.6.0", "0.5.9").error()), expected);
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(log.count("url_guard rejected manager updater proxy reason=代理地址不能包含用户名/密码"), 2u);
  for (const auto& entry : log.entries()) EXPECT_EQ(entry.line.find("secret"), std::string::npos);
}

TEST_F(ManagerUpdateTest, ProxyModesReachTheFeed) {
  LoopbackHttpServer proxy([](const HttpRequest&) { return HttpReply{502, "", 0ms}; });
  sandbox.set_env("HTTP_PROXY", proxy.origin());
  sandbox.set_env("http_proxy", proxy.origin());
  serve_feed(feed("0.6.0"));

  auto direct = context();
  direct.settings.proxy_mode = tvq::records::ProxyMode::Direct;
  ASSERT_TRUE(tvq::commands::manager_install_update(direct, "0.6.0", "0.5.9").has_value());
  EXPECT_EQ(proxy.connections(), 0u);

  auto system = context();
  EXPECT_EQ(tvq::commands::manager_check_update(system).error().display(),
            "update engine error: check manager update: HTTP status 502 from " + server.origin());
  EXPECT_EQ(proxy.connections(), 1u);

  auto custom = context();
  custom.settings.proxy_mode = tvq::records::ProxyMode::Custom;
  custom.settings.custom_proxy_url = proxy.origin();
  sandbox.set_env("NO_PROXY", "127.0.0.1");
  EXPECT_FALSE(tvq::commands::manager_check_update(custom).has_value());
  EXPECT_EQ(proxy.connections(), 2u);
}

// The registered commands read the saved settings; a proxy they refuse stops
// them before any request is made.
TEST(ManagerUpdateCommands, RunThroughTheDispatcherWithTheSavedSettings) {
  tvq::testing::Sandbox sandbox;
  auto settings = tvq::records::AppSettings::defaults("");
  settings.proxy_mode = tvq::records::ProxyMode::Custom;
  settings.custom_proxy_url = "http://user:secret@127.0.0.1:9";
  ASSERT_TRUE(tvq::app::save_settings(settings).has_value());

  tvq::test::CommandWorld world;
  const auto refused = tvq::test::err_record("engine_error", "update engine error: 代理地址不能包含用户名/密码");
  EXPECT_EQ(world.call("manager_check_update").answer, refused);
  EXPECT_EQ(world.call("manager_install_update", {{"expectedVersion", "0.6.0"}, {"expectedCurrentVersion", "0.5.9"}})
                .answer,
            refused);
  EXPECT_EQ(world.call("manager_install_update", {{"expectedVersion", "0.6.0"}}).answer,
            tvq::test::err_text("invalid args `expectedCurrentVersion` for command `manager_install_update`: command "
                                "manager_install_update missing required key expectedCurrentVersion"));
}

// A test run's feed replaces the build's only as a whole.
TEST(ManagerFeedOverride, NeedsBothTheFeedAndItsKey) {
  using tvq::app::manager_feed_override;
  const std::optional<std::string> none;
  EXPECT_FALSE(manager_feed_override(none, "key"));
  EXPECT_FALSE(manager_feed_override("http://127.0.0.1:1/f.json", none));
  EXPECT_FALSE(manager_feed_override("", "key"));
  EXPECT_FALSE(manager_feed_override("http://127.0.0.1:1/f.json", ""));
  const auto both = manager_feed_override("http://127.0.0.1:1/f.json", "key");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->endpoint, "http://127.0.0.1:1/f.json");
  EXPECT_EQ(both->public_key, "key");
}

// The registered commands take the feed and key the command context carries;
// without them they fall back to the build's, which has no key here.
TEST_F(ManagerUpdateTest, CommandsUseTheContextsFeed) {
  serve_feed(feed("0.6.0", "Line one\n<b>two</b>"));
  tvq::test::CommandWorld world;
  EXPECT_EQ(world.call("manager_check_update").answer,
            tvq::test::err_record("engine_error",
                                  "update engine error: build manager updater: no updater public key is configured"));
  EXPECT_EQ(server.requests().size(), 0u);

  world.context.manager_feed = tvq::app::ManagerFeedOverride{server.url(feed_path), signer.public_key_config()};
  EXPECT_EQ(world.call("manager_check_update").answer,
            tvq::test::ok(R"({"version":"0.6.0","currentVersion":"0.5.9","body":"Line one\n<b>two</b>"})"));
  serve_feed(feed("0.7.0"));
  EXPECT_EQ(world.call("manager_install_update", {{"expectedVersion", "0.6.0"}, {"expectedCurrentVersion", "0.5.9"}})
                .answer,
            tvq::test::err_record("stale_expectation", tvq::commands::manager_update_changed_text));
  EXPECT_EQ(server.count("/pkg"), 0u);
}

}  // namespace

}  // namespace manager_update_test
