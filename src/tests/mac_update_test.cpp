// The macOS update's plan and stage work against a loopback HTTPS mirror on
// a simulated macOS host: feeds and archives are built here, the archives
// hold a Codex-shaped bundle sealed for the stand-in codesign, zipped and
// signed with the simulated host's Ed25519 test key. The feed is fetched by
// Debian's curl (trusting the mirror's CA through CURL_CA_BUNDLE), the
// archive by the program's own client. Native only: the stand-in ditto
// unpacks with Debian's unzip.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "src/app/mac_appcast.h"
#include "src/app/mac_update.h"
#include "src/app/staging.h"
#include "src/commands/mac_update_work.h"
#include "src/commands/update_context.h"
#include "src/errors/command_error.h"
#include "src/tests/simulated_macos_host.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"
#include "testing/zip_writer.h"

namespace mac_update_test {

namespace {

namespace fs = std::filesystem;
using tvq::app::AppcastItem;
using tvq::errors::ManagerError;
using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;

// Base64 of the Ed25519 signature of `bytes` under the key of `seed`.
std::string sign(std::string_view bytes,
                 std::string_view seed = tvq::test::simulated_macos_update_key_seed) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                   seed.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1) {
    ADD_FAILURE() << "signing failed";
    return {};
  }
  return tvq::common::encode_base64(std::string_view(reinterpret_cast<const char*>(signature), length));
}

struct FeedItem {
  std::uint64_t build = 0;
  std::string short_version = {};
  std::string url = {};
  std::optional<std::uint64_t> length = std::nullopt;
  std::optional<std::string> signature = std::nullopt;
  std::string pub_date = "Mon, 07 Dec 2026 10:00:00 +0000";
  std::optional<std::string> minimum = std::nullopt;
};

std::string feed_xml(const std::vector<FeedItem>& items) {
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?>)"
                    R"(<rss version="2.0" xmlns:sparkle="urn:codex-update"><channel><title>Codex</title>)";
  for (const auto& item : items) {
    out += fmt::format("<item><title>{}</title><pubDate>{}</pubDate><sparkle:version>{}</sparkle:version>",
                       item.short_version, item.pub_date, item.build);
    out += fmt::format("<sparkle:shortVersionString>{}</sparkle:shortVersionString>", item.short_version);
    if (item.minimum) out += fmt::format("<sparkle:minimumSystemVersion>{}</sparkle:minimumSystemVersion>", *item.minimum);
    out += fmt::format(R"(<enclosure url="{}")", item.url);
    if (item.length) out += fmt::format(R"( length="{}")", *item.length);
    if (item.signature) out += fmt::format(R"( sparkle:edSignature="{}")", *item.signature);
    out += R"( type="application/octet-stream"/></item>)";
  }
  return out + "</channel></rss>";
}

class UpdateMirror {
 public:
  UpdateMirror()
      : ca_(tvq::testing::make_test_ca()),
        server_([this](const HttpRequest& request) { return answer(request); }, ca_.server) {
    ca_file_ = host.root() / "test-ca.pem";
    tvq::testing::write_file(ca_file_, ca_.certificate_pem);
    host.sandbox.set_env("CURL_CA_BUNDLE", tvq::platform::path_to_utf8(ca_file_));
    tvq::testing::write_file(host.tools_folder() / "sw_vers.version", "14.5\n");
  }

  // A zip of a sealed Codex bundle as an update archive carries it.
  std::string archive(const tvq::testing::MacBundleSpec& bundle_shape) {
    const fs::path layout = host.root() / fmt::format("layout-{}", ++layouts_);
    // A placeholder executable keeps the archives small.
    const fs::path bundle = tvq::testing::make_mac_bundle(layout / "Codex.app", bundle_shape);
    tvq::testing::seal_mac_bundle(bundle, tvq::test::SimulatedMacosHost::genuine_seal());
    const fs::path zip = layout.string() + ".zip";
    tvq::testing::write_zip(zip, tvq::testing::zip_entries_of_folder(layout));
    return tvq::testing::read_file(zip);
  }

  void serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // A published archive: its item, signed unless a test says otherwise.
  FeedItem publish(std::uint64_t build, const std::string& version, const tvq::testing::MacBundleSpec& bundle_shape) {
    const std::string bytes = archive(bundle_shape);
    const std::string path = fmt::format("/Codex-{}.zip", build);
    serve(path, bytes);
    return FeedItem{.build = build, .short_version = version, .url = server_.url(path), .length = bytes.size(),
                    .signature = sign(bytes)};
  }
  FeedItem publish(std::uint64_t build, const std::string& version) {
    return publish(build, version, {.version = std::to_string(build), .short_version = version});
  }
  void feed(const std::vector<FeedItem>& items) { serve("/appcast.xml", feed_xml(items)); }

  fs::path install_codex(std::uint64_t build, const std::string& version) {
    return host.place_codex(host.applications() / "Codex.app",
                            {.version = std::to_string(build), .short_version = version});
  }

  tvq::app::MacUpdateEnv env() {
    return tvq::app::MacUpdateEnv{
        .tools = host.state->mac_tools,
        .source = {.appcast_url = server_.url("/appcast.xml"),
                   .public_key = std::string(tvq::test::simulated_macos_update_public_key)},
        .proxy = tvq::mac_engine::MacDownloadProxy::direct(),
        .extra_ca_file = ca_file_,
        .check_architecture =
            [](bool x64) {
              return tvq::commands::check_package_architecture(
                  tvq::app::HostInfo::make(tvq::app::Platform::Macos, tvq::app::Arch::Arm64), x64, [] { return false; });
            },
        .on_progress = [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); },
        .cancel = &cancel,
        .free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); },
    };
  }

  std::size_t requests(const std::string& path) const { return server_.count(path); }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Every file of the download cache, by name and content.
  std::map<std::string, std::string> cache() const {
    std::map<std::string, std::string> out;
    const auto root = tvq::app::staging_root();
    std::error_code ec;
    if (!root) return out;
    for (const auto& entry : fs::recursive_directory_iterator(*root, ec)) {
      if (entry.is_regular_file()) {
        out[fs::relative(entry.path(), *root).string()] = tvq::testing::read_file(entry.path());
      }
    }
    return out;
  }

  tvq::test::SimulatedMacosHost host;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::atomic<bool> cancel{false};

 private:
  HttpReply answer(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(request.target);
    if (found == files_.end()) return HttpReply{404, "missing"};
    return HttpReply{200, found->second};
  }

  tvq::testing::TestCa ca_;
  fs::path ca_file_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  int layouts_ = 0;
  tvq::testing::LoopbackHttpsServer server_;
};

std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }
std::string code_of(const ManagerError& error) { return tvq::errors::from_manager_error(error).code; }

}  // namespace

TEST(MacAppcast, ReadsItemsByTheirOwnChildrenOnly) {
  const std::string text =
      R"(<rss xmlns:s="urn:x"><channel><item><title>A</title><pubDate> Tue, 1 Dec 2026 </pubDate>)"
      R"(<s:version> 120 </s:version><s:shortVersionString>1.2.0</s:shortVersionString>)"
      R"(<s:minimumSystemVersion>13.0</s:minimumSystemVersion>)"
      R"(<enclosure url="https://a.test/1.zip" length="99" s:edSignature="c2ln"/>)"
      R"(<enclosure url="https://a.test/other.zip" length="1"/></item>)"
      // Older feeds: build and version on the enclosure; a bad length stays unread.
      R"(<item><enclosure url="http://a.test/2.zip" length="-5" s:version="7" s:shortVersionString="0.7"/></item>)"
      R"(<s:version>999</s:version></channel></rss>)";
  const auto items = tvq::app::parse_appcast(text);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0], (AppcastItem{.build = 120, .short_version = "1.2.0", .pub_date = "Tue, 1 Dec 2026",
                                      .minimum_system_version = "13.0", .url = "https://a.test/1.zip", .length = 99,
                                      .ed_signature = "c2ln"}));
  EXPECT_EQ((*items)[1], (AppcastItem{.build = 7, .short_version = "0.7", .url = "http://a.test/2.zip"}));
}

TEST(MacAppcast, UsableItemsAndTheNewestOfThem) {
  const AppcastItem good{.build = 5, .url = "https://a.test/5.zip", .length = 10};
  const tvq::app::MacosVersion sonoma{14, 5};
  struct Case {
    std::string name;
    AppcastItem item;
    bool usable;
  };
  auto with = [&](auto change) {
    AppcastItem item = good;
    change(item);
    return item;
  };
  const std::vector<Case> cases = {
      {"complete", good, true},
      {"http enclosure", with([](auto& i) { i.url = "http://a.test/5.zip"; }), false},
      {"no address", with([](auto& i) { i.url.reset(); }), false},
      {"no length", with([](auto& i) { i.length.reset(); }), false},
      {"zero length", with([](auto& i) { i.length = 0; }), false},
      {"no build", with([](auto& i) { i.build.reset(); }), false},
      {"needs a newer macOS", with([](auto& i) { i.minimum_system_version = "15.0"; }), false},
      {"met minimum", with([](auto& i) { i.minimum_system_version = "14.5"; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::appcast_item_usable(c.item, sonoma), c.usable) << c.name;

  const std::vector<AppcastItem> items = {with([](auto& i) { i.build = 9; i.url = "http://a.test/9.zip"; }),
                                          with([](auto& i) { i.build = 7; i.short_version = "first"; }),
                                          good, with([](auto& i) { i.build = 7; })};
  const auto newest = tvq::app::newest_usable_item(items, sonoma);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->short_version, "first");
  EXPECT_EQ(tvq::app::newest_usable_item({}, sonoma).error(), tvq::mac_engine::MacEngineError::no_usable_items());
}

TEST(MacUpdatePlan, TheNewestUsableItemAgainstTheInstalledOrSimulatedBuild) {
  UpdateMirror m;
  m.install_codex(100, "1.0.0");
  FeedItem older = m.publish(100, "1.0.0");
  older.pub_date = "Sun, 01 Nov 2026 09:00:00 +0000";
  FeedItem newer = m.publish(110, "1.1.0");
  FeedItem plain = newer;
  plain.build = 200;
  plain.url = "http://127.0.0.1:9/Codex-200.zip";  // skipped
  m.feed({older, newer, plain});

  struct Case {
    std::optional<std::uint64_t> simulated;
    std::uint64_t current;
    bool up_to_date;
    std::optional<std::string> installed_date;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 100, false, older.pub_date},
                                         {110, 110, true, newer.pub_date},
                                         {5, 5, false, std::nullopt}}) {
    const auto report = tvq::app::plan_mac_update(m.env(), c.simulated);
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_EQ(report->appcast_url, m.url("/appcast.xml"));
    ASSERT_TRUE(report->installed);
    EXPECT_EQ(report->installed->build, 100u);
    EXPECT_EQ(report->simulated_build, c.simulated);
    EXPECT_EQ(report->installed_pub_date, c.installed_date);
    EXPECT_EQ(report->latest_pub_date, newer.pub_date);
    ASSERT_TRUE(report->plan);
    EXPECT_EQ(tvq::records::write_mac_update_plan(*report->plan),
              fmt::format(R"({{"upToDate":{},"currentBuild":{},"latestBuild":110,"latestShortVersion":"1.1.0",)"
                          R"("strategy":{{"kind":"full"}},"downloadUrl":"{}","downloadSize":{},"edSignature":"{}",)"
                          R"("fullSize":{},"savingsPct":0.0}})",
                          c.up_to_date, c.current, newer.url, *newer.length, *newer.signature, *newer.length));
  }
}

TEST(MacUpdatePlan, NothingInstalledPlansFromBuildZeroAndNoUsableItemIsNoPlan) {
  UpdateMirror m;
  m.feed({m.publish(3, "0.3")});
  auto report = tvq::app::plan_mac_update(m.env(), std::nullopt);
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_FALSE(report->installed);
  ASSERT_TRUE(report->plan);
  EXPECT_EQ(report->plan->current_build, 0u);
  EXPECT_FALSE(report->plan->up_to_date);

  FeedItem unsigned_http = m.publish(4, "0.4");
  unsigned_http.url = "http://127.0.0.1:9/x.zip";
  FeedItem too_new = m.publish(5, "0.5");
  too_new.minimum = "15.0";
  m.feed({unsigned_http, too_new});
  report = tvq::app::plan_mac_update(m.env(), std::nullopt);
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_FALSE(report->plan);
  EXPECT_FALSE(report->latest_pub_date);
  // Staging has nothing to stage.
  EXPECT_EQ(error_of(tvq::app::stage_mac_update(m.env(), std::nullopt)), "appcast contained no usable items");
}

TEST(MacUpdatePlan, AFeedThatDoesNotParseIsAnArtifactError) {
  UpdateMirror m;
  const std::vector<std::string> feeds = {
      "<rss><channel><item></channel></rss>",
      R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY v "9">]><rss><item><version>&v;</version></item></rss>)",
  };
  for (const auto& text : feeds) {
    m.serve("/appcast.xml", text);
    const auto report = tvq::app::plan_mac_update(m.env(), std::nullopt);
    ASSERT_FALSE(report) << text;
    EXPECT_TRUE(report.error().text.starts_with("failed to parse appcast: ")) << report.error().text;
    EXPECT_EQ(code_of(report.error()), "artifact") << report.error().text;
  }
  const auto doctype = tvq::app::plan_mac_update(m.env(), std::nullopt);
  EXPECT_EQ(doctype.error().text, "failed to parse appcast: document type declarations are not allowed");
}

TEST(MacUpdateStage, DownloadsVerifiesUnpacksAndThenReusesTheCache) {
  UpdateMirror m;
  m.install_codex(100, "1.0.0");
  const FeedItem item = m.publish(110, "1.1.0");
  m.feed({item});

  const auto staged = tvq::app::stage_mac_update(m.env(), std::nullopt);
  ASSERT_TRUE(staged) << staged.error().text;
  EXPECT_EQ(tvq::records::write_mac_stage_report(*staged),
            fmt::format(R"({{"upToDate":false,"strategy":"full","latestBuild":110,"latestShortVersion":"1.1.0",)"
                        R"("downloadSize":{0},"fullSize":{0},"savingsPct":0.0,"stagedPath":{1},"verified":true}})",
                        *item.length, nlohmann::json(*staged->staged_path).dump()));
  EXPECT_EQ(tvq::testing::read_file(*staged->staged_path), tvq::testing::read_file(m.host.root() / "layout-1.zip"));
  ASSERT_FALSE(m.progress.empty());
  EXPECT_EQ(m.progress.back(), std::make_pair(*item.length, *item.length));
  EXPECT_EQ(m.requests("/Codex-110.zip"), 1u);
  // Only the verified archive stays: no partial file, no unpacked bundle.
  EXPECT_EQ(m.cache().size(), 1u);

  const auto again = tvq::app::stage_mac_update(m.env(), std::nullopt);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->staged_path, staged->staged_path);
  EXPECT_EQ(m.requests("/Codex-110.zip"), 1u);

  // Up to date: nothing is fetched or staged.
  const auto current = tvq::app::stage_mac_update(m.env(), 110);
  ASSERT_TRUE(current) << current.error().text;
  EXPECT_TRUE(current->up_to_date);
  EXPECT_FALSE(current->staged_path);
  EXPECT_EQ(m.requests("/Codex-110.zip"), 1u);
}

TEST(MacUpdateStage, EveryRefusedArchiveLeavesTheInstallAndTheCacheAsTheyWere) {
  UpdateMirror m;
  const fs::path installed = m.install_codex(100, "1.0.0");
  const auto installed_plist = tvq::testing::read_file(installed / "Contents" / "Info.plist");
  // A verified archive of another build already in the cache stays.
  m.feed({m.publish(105, "1.0.5")});
  ASSERT_TRUE(tvq::app::stage_mac_update(m.env(), std::nullopt));
  const auto cache_before = m.cache();
  ASSERT_EQ(cache_before.size(), 1u);

  struct Case {
    std::string name;
    std::function<FeedItem()> item;
    std::string error_start;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"unsigned", [&] { auto i = m.publish(110, "1.1.0"); i.signature.reset(); return i; },
       "signature verification error: ", "signature"},
      {"another key", [&] {
         auto i = m.publish(110, "1.1.0");
         i.signature = sign(m.archive({.version = "110", .short_version = "1.1.0"}), "0123456789abcdef0123456789abcdef");
         return i;
       }, "signature verification error: ", "signature"},
      {"one changed byte", [&] {
         auto i = m.publish(110, "1.1.0");
         std::string bytes = m.archive({.version = "110", .short_version = "1.1.0"});
         const std::string signature = sign(bytes);
         bytes[bytes.size() / 2] ^= 1;
         m.serve("/Codex-110.zip", bytes);
         i.length = bytes.size();
         i.signature = signature;
         return i;
       }, "signature verification error: ", "signature"},
      {"longer than the feed says", [&] { auto i = m.publish(110, "1.1.0"); *i.length -= 1; return i; },
       "macOS update download failed: ", "engine_error"},
      {"shorter than the feed says", [&] { auto i = m.publish(110, "1.1.0"); *i.length += 1; return i; },
       "macOS update download failed: ", "engine_error"},
      {"another build inside", [&] { return m.publish(110, "1.1.0", {.version = "111", .short_version = "1.1.0"}); },
       "macOS update bundle build 111 does not match the feed's 110", "engine_error"},
      {"another version inside", [&] { return m.publish(110, "1.1.0", {.version = "110", .short_version = "1.1.1"}); },
       "macOS update bundle version 1.1.1 does not match the feed's 1.1.0", "engine_error"},
      {"x64 on Apple Silicon without Rosetta", [&] {
         return m.publish(110, "1.1.0", {.version = "110", .short_version = "1.1.0", .architectures = "x86_64"});
       }, "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2", "engine_error"},
  };
  for (const auto& c : cases) {
    m.feed({c.item()});
    const auto staged = tvq::app::stage_mac_update(m.env(), std::nullopt);
    ASSERT_FALSE(staged) << c.name;
    EXPECT_TRUE(staged.error().text.starts_with(c.error_start)) << c.name << ": " << staged.error().text;
    EXPECT_EQ(code_of(staged.error()), c.code) << c.name << ": " << staged.error().text;
    EXPECT_EQ(m.cache(), cache_before) << c.name;
    EXPECT_EQ(tvq::testing::read_file(installed / "Contents" / "Info.plist"), installed_plist) << c.name;
  }
}

TEST(MacUpdateStage, ACancelStopsTheDownloadAndLeavesNoFile) {
  UpdateMirror m;
  m.feed({m.publish(110, "1.1.0")});
  tvq::app::MacUpdateEnv env = m.env();
  env.on_progress = [&](std::uint64_t, std::uint64_t) { m.cancel = true; };
  const auto staged = tvq::app::stage_mac_update(env, std::nullopt);
  EXPECT_EQ(error_of(staged), "download cancelled");
  EXPECT_EQ(code_of(staged.error()), "cancelled");
  EXPECT_EQ(m.cache(), (std::map<std::string, std::string>{}));
}

TEST(MacUpdateStage, ABuildWithoutAnUpdateKeyRefusesEveryArchive) {
  UpdateMirror m;
  m.feed({m.publish(110, "1.1.0")});
  tvq::app::MacUpdateEnv env = m.env();
  env.source.public_key = tvq::app::built_in_mac_update_source().public_key;
  ASSERT_EQ(env.source.public_key, "");
  const auto staged = tvq::app::stage_mac_update(env, std::nullopt);
  EXPECT_EQ(error_of(staged), "signature verification error: no valid macOS update key is configured in this build");
  EXPECT_EQ(m.requests("/Codex-110.zip"), 0u);
}

TEST(MacUpdateWork, TheStateSuppliesTheFeedKeyAndProxy) {
  UpdateMirror m;
  const FeedItem item = m.publish(110, "1.1.0");
  m.feed({item});
  auto sources = m.host.state_sources();
  // The simulated host trusts the test key that signs its archives.
  EXPECT_EQ(sources.mac_update_source.public_key, tvq::test::simulated_macos_update_public_key);
  EXPECT_EQ(sign("x"), sign("x", tvq::test::simulated_macos_update_key_seed));
  sources.mac_update_source.appcast_url = m.url("/appcast.xml");
  const tvq::state::ManagerState state(std::move(sources));
  const auto report = tvq::commands::mac_plan_update_work(state, 42);
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_EQ(report->simulated_build, 42u);
  ASSERT_TRUE(report->plan);
  EXPECT_EQ(report->plan->download_url, item.url);
  const auto env = tvq::commands::mac_update_env(state);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->source, state.mac_update_source);
  EXPECT_EQ(env->cancel, &tvq::app::MAC_DOWNLOAD_CANCEL_REQUESTED);
  EXPECT_EQ(error_of(env->check_architecture(true)).substr(0, 10), std::string("当前 Apple Silicon").substr(0, 10));

  // An unconfigured build's feed address reports the fetch failure.
  const tvq::state::ManagerState unconfigured(m.host.state_sources());
  const auto failed = tvq::commands::mac_plan_update_work(unconfigured, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.find("curl failed for https://appcast.codex.invalid/") != std::string::npos)
      << failed.error().text;
}

}  // namespace mac_update_test
