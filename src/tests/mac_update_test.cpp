// The macOS update's plan and stage work against a loopback HTTPS mirror on
// a simulated macOS host (src/tests/mac_update_mirror.h). Native only.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/app/macos/mac_appcast.h"
#include "src/app/macos/mac_update.h"
#include "src/commands/mac_update_work.h"
#include "src/errors/command_error.h"
#include "src/tests/mac_update_mirror.h"

namespace mac_update_test {

namespace {

namespace fs = std::filesystem;
using tvq::app::AppcastItem;
using tvq::errors::ManagerError;
using tvq::test::FeedItem;
using tvq::test::sign;
using UpdateMirror = tvq::test::MacUpdateMirror;

// Gives "ok" on success instead of touching error(), which must not be read from a result that
// holds a value. A comparison with an expected message then fails readably when the call
// unexpectedly succeeds.
std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }
// Runs the error through from_manager_error, so the tests pin the code that conversion assigns as
// well as the message text.
std::string code_of(const ManagerError& error) { return tvq::errors::from_manager_error(error).code; }

}  // namespace

// The lone version element after the last item belongs to the channel. Were it searched for
// outside the item, build 999 could leak into the second item, whose own version is an attribute.
TEST(MacAppcast, ReadsItemsByTheirOwnChildrenOnly) {
  // The prefix s is bound to an arbitrary URI, so the expected items only come out if the parser
  // does not insist on one particular namespace address. The spaces around the date and the build
  // must be trimmed: " 120 " is read as 120.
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
  // Asserted rather than expected, because the two lookups below index the vector unchecked.
  ASSERT_EQ(items->size(), 2u);
  // Of the two enclosures the first one wins, so length is 99 and not 1. Whole structs are
  // compared, so a field filled in wrongly fails the test too.
  EXPECT_EQ((*items)[0], (AppcastItem{.build = 120, .short_version = "1.2.0", .pub_date = "Tue, 1 Dec 2026",
                                      .minimum_system_version = "13.0", .url = "https://a.test/1.zip", .length = 99,
                                      .ed_signature = "c2ln"}));
  // The length "-5" leaves the field unset without dropping the item. The date, minimum system and
  // signature were absent and must also stay unset.
  EXPECT_EQ((*items)[1], (AppcastItem{.build = 7, .short_version = "0.7", .url = "http://a.test/2.zip"}));
}

TEST(MacAppcast, UsableItemsAndTheNewestOfThem) {
  // The smallest item that counts as usable: a build, an https address and a length above zero. It
  // has no signature, so a missing one does not make an item unusable at this stage.
  const AppcastItem good{.build = 5, .url = "https://a.test/5.zip", .length = 10};
  const tvq::app::MacosVersion sonoma{14, 5};
  struct Case {
    std::string name;
    AppcastItem item;
    bool usable;
  };
  // Changes a copy of the good item, so each refused case differs from a usable one in a single
  // field and the verdict can be put down to that field.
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
  // The minimum is inclusive: on macOS 14.5 an item asking for "14.5" is usable and one asking for
  // "15.0" is not.
  for (const auto& c : cases) EXPECT_EQ(tvq::app::appcast_item_usable(c.item, sonoma), c.usable) << c.name;

  // Build 9 is the highest but has an http address, so it drops out before builds are compared.
  // Two items then share build 7, and only the earlier is labelled "first", which shows that a tie
  // goes to the item listed first.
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
  // Gives the older item a date of its own, so the installed build's date can be told from the
  // latest one in the cases below.
  older.pub_date = "Sun, 01 Nov 2026 09:00:00 +0000";
  FeedItem newer = m.publish(110, "1.1.0");
  // Copies the newer item with its length and signature, then changes only the build and the
  // address. If http items were not skipped, the plan would name build 200 instead of 110.
  FeedItem plain = newer;
  plain.build = 200;
  plain.url = "http://127.0.0.1:9/Codex-200.zip";  // skipped
  m.feed({older, newer, plain});

  // The current build is the simulated one if given, otherwise the installed one, and the
  // installed date is looked up in the feed by that same build.
  struct Case {
    std::optional<std::uint64_t> simulated;
    std::uint64_t current;
    bool up_to_date;
    std::optional<std::string> installed_date;
  };
  // Without a simulation the installed 100 is compared with 110, so an update is due. Simulating
  // 110 is up to date and takes the newer item's date, although 100 is installed. Simulating 5
  // finds no feed item of that build and so has no date.
  for (const Case& c : std::vector<Case>{{std::nullopt, 100, false, older.pub_date},
                                         {110, 110, true, newer.pub_date},
                                         {5, 5, false, std::nullopt}}) {
    const auto report = tvq::app::plan_mac_update(m.env(), c.simulated);
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_EQ(report->appcast_url, m.url("/appcast.xml"));
    ASSERT_TRUE(report->installed);
    // The installed build stays 100 in each case: a simulated build steers the plan but does not
    // replace what is reported as installed.
    EXPECT_EQ(report->installed->build, 100u);
    EXPECT_EQ(report->simulated_build, c.simulated);
    EXPECT_EQ(report->installed_pub_date, c.installed_date);
    EXPECT_EQ(report->latest_pub_date, newer.pub_date);
    ASSERT_TRUE(report->plan);
    // Compares the serialized text, so key order and number format are pinned too. The doubled
    // braces are fmt's escapes for literal ones. With the full strategy the download size equals
    // the full size, hence savings of 0.0.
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
  // With no install the current build is 0, so the feed's build 3 counts as an update.
  EXPECT_EQ(report->plan->current_build, 0u);
  EXPECT_FALSE(report->plan->up_to_date);

  // Only the address is changed after publishing, so this item is refused for being http, while
  // the next one is refused for asking for macOS 15.0.
  FeedItem unsigned_http = m.publish(4, "0.4");
  unsigned_http.url = "http://127.0.0.1:9/x.zip";
  FeedItem too_new = m.publish(5, "0.5");
  too_new.minimum = "15.0";
  m.feed({unsigned_http, too_new});
  report = tvq::app::plan_mac_update(m.env(), std::nullopt);
  // A feed without a usable item is a successful report with an empty plan. The same feed becomes
  // an error only when staging is asked for.
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_FALSE(report->plan);
  EXPECT_FALSE(report->latest_pub_date);
  // Staging has nothing to stage.
  EXPECT_EQ(error_of(tvq::app::stage_mac_update(m.env(), std::nullopt)), "appcast contained no usable items");
}

TEST(MacUpdatePlan, AFeedThatDoesNotParseIsAnArtifactError) {
  UpdateMirror m;
  // The first text closes channel while item is still open. The second has matching tags but
  // declares an entity in a DOCTYPE, which is refused outright, so the declared value does not end
  // up as a version.
  const std::vector<std::string> feeds = {
      "<rss><channel><item></channel></rss>",
      R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY v "9">]><rss><item><version>&v;</version></item></rss>)",
  };
  for (const auto& text : feeds) {
    // Serves raw text at the feed's address, because these feeds are not made of items.
    m.serve("/appcast.xml", text);
    const auto report = tvq::app::plan_mac_update(m.env(), std::nullopt);
    ASSERT_FALSE(report) << text;
    EXPECT_TRUE(report.error().text.starts_with("failed to parse appcast: ")) << report.error().text;
    EXPECT_EQ(code_of(report.error()), "artifact") << report.error().text;
  }
  // Relies on the loop having ended with the DOCTYPE feed, which the mirror still serves. If the
  // list is reordered or extended, this expectation meets another feed.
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
  // The staged path goes through a JSON dump so that it is quoted and escaped as in the report.
  // Argument {0} fills both sizes, since the full archive is what gets downloaded.
  EXPECT_EQ(tvq::records::write_mac_stage_report(*staged),
            fmt::format(R"({{"upToDate":false,"strategy":"full","latestBuild":110,"latestShortVersion":"1.1.0",)"
                        R"("downloadSize":{0},"fullSize":{0},"savingsPct":0.0,"stagedPath":{1},"verified":true}})",
                        *item.length, nlohmann::json(*staged->staged_path).dump()));
  // The archive is kept byte for byte, as downloaded; it is not repacked after the check.
  EXPECT_EQ(tvq::testing::read_file(*staged->staged_path), tvq::testing::read_file(m.host.root() / "layout-1.zip"));
  // Must stop here on an empty list, because back() on an empty vector is undefined.
  ASSERT_FALSE(m.progress.empty());
  EXPECT_EQ(m.progress.back(), std::make_pair(*item.length, *item.length));
  EXPECT_EQ(m.requests("/Codex-110.zip"), 1u);
  // Only the verified archive stays: no partial file, no unpacked bundle.
  EXPECT_EQ(m.cache().size(), 1u);

  // The same path with the request count still at 1 shows that the second run took the archive
  // from the cache instead of downloading it again.
  const auto again = tvq::app::stage_mac_update(m.env(), std::nullopt);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->staged_path, staged->staged_path);
  EXPECT_EQ(m.requests("/Codex-110.zip"), 1u);

  // Up to date: nothing is fetched or staged.
  const auto current = tvq::app::stage_mac_update(m.env(), 110);
  // The simulated 110 overrides the installed 100 and equals the latest build. No staged path is
  // reported, even though the archive of that build is still in the cache.
  ASSERT_TRUE(current) << current.error().text;
  EXPECT_TRUE(current->up_to_date);
  EXPECT_FALSE(current->staged_path);
  EXPECT_EQ(m.requests("/Codex-110.zip"), 1u);
}

TEST(MacUpdateStage, EveryRefusedArchiveLeavesTheInstallAndTheCacheAsTheyWere) {
  UpdateMirror m;
  const fs::path installed = m.install_codex(100, "1.0.0");
  // A snapshot taken before the refusals; each case compares the installed bundle's Info.plist
  // with it.
  const auto installed_plist = tvq::testing::read_file(installed / "Contents" / "Info.plist");
  // A verified archive of another build already in the cache stays.
  m.feed({m.publish(105, "1.0.5")});
  ASSERT_TRUE(tvq::app::stage_mac_update(m.env(), std::nullopt));
  // Starting from one cached file lets the comparison catch both a refused archive left behind and
  // a cleanup that removes too much.
  const auto cache_before = m.cache();
  ASSERT_EQ(cache_before.size(), 1u);

  struct Case {
    std::string name;
    // A function and not a ready item, because the cases publish at the same address,
    // /Codex-110.zip. Built up front, each would overwrite the one before, so the loop calls it
    // just before staging.
    std::function<FeedItem()> item;
    std::string error_start;
    std::string code;
  };
  // Signature failures have their own code, while size, content and architecture refusals are
  // engine errors. In the build and version cases the last argument to publish describes the
  // bundle inside, which then disagrees with the feed's 110 or 1.1.0.
  const std::vector<Case> cases = {
      {"unsigned", [&] { auto i = m.publish(110, "1.1.0"); i.signature.reset(); return i; },
       "signature verification error: ", "signature"},
      {"another key", [&] {
         auto i = m.publish(110, "1.1.0");
         // Signs with a seed other than the default one, so the signature is well formed but does
         // not match the key the mirror's environment trusts.
         i.signature = sign(m.archive({.version = "110", .short_version = "1.1.0"}), "0123456789abcdef0123456789abcdef");
         return i;
       }, "signature verification error: ", "signature"},
      {"one changed byte", [&] {
         auto i = m.publish(110, "1.1.0");
         std::string bytes = m.archive({.version = "110", .short_version = "1.1.0"});
         // Must be computed before the byte is flipped; signing afterwards would make the altered
         // archive valid.
         const std::string signature = sign(bytes);
         bytes[bytes.size() / 2] ^= 1;
         m.serve("/Codex-110.zip", bytes);
         // Keeps the stated length equal to what is served, so the download completes and the
         // signature check is what refuses it.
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
         // The feed and the bundle agree on build and version, which leaves the architecture as
         // the reason for refusal.
         return m.publish(110, "1.1.0", {.version = "110", .short_version = "1.1.0", .architectures = "x86_64"});
       }, "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2", "engine_error"},
  };
  for (const auto& c : cases) {
    m.feed({c.item()});
    const auto staged = tvq::app::stage_mac_update(m.env(), std::nullopt);
    ASSERT_FALSE(staged) << c.name;
    EXPECT_TRUE(staged.error().text.starts_with(c.error_start)) << c.name << ": " << staged.error().text;
    EXPECT_EQ(code_of(staged.error()), c.code) << c.name << ": " << staged.error().text;
    // Compares the cache as a map, contents included, so a replaced file would show up as well as
    // an added or missing one.
    EXPECT_EQ(m.cache(), cache_before) << c.name;
    EXPECT_EQ(tvq::testing::read_file(installed / "Contents" / "Info.plist"), installed_plist) << c.name;
  }
}

TEST(MacUpdateStage, ACancelStopsTheDownloadAndLeavesNoFile) {
  UpdateMirror m;
  m.feed({m.publish(110, "1.1.0")});
  tvq::app::MacUpdateEnv env = m.env();
  // Raises the flag from inside the first progress report, so the cancel arrives while the
  // download is running and not before it starts.
  env.on_progress = [&](std::uint64_t, std::uint64_t, const std::string&) { m.cancel = true; };
  const auto staged = tvq::app::stage_mac_update(env, std::nullopt);
  EXPECT_EQ(error_of(staged), "download cancelled");
  EXPECT_EQ(code_of(staged.error()), "cancelled");
  // An entirely empty cache also rules out a partial download left behind.
  EXPECT_EQ(m.cache(), (std::map<std::string, std::string>{}));
}

TEST(MacUpdateStage, ABuildWithoutAnUpdateKeyRefusesEveryArchive) {
  UpdateMirror m;
  m.feed({m.publish(110, "1.1.0")});
  tvq::app::MacUpdateEnv env = m.env();
  // Replaces only the key; the feed address still points at the mirror, so the feed itself can be
  // read.
  env.source.public_key = tvq::app::built_in_mac_update_source().public_key;
  ASSERT_EQ(env.source.public_key, "");
  const auto staged = tvq::app::stage_mac_update(env, std::nullopt);
  EXPECT_EQ(error_of(staged), "signature verification error: no valid macOS update key is configured in this build");
  // No request for the archive shows that the missing key is noticed before anything is
  // downloaded.
  EXPECT_EQ(m.requests("/Codex-110.zip"), 0u);
}

TEST(MacUpdateWork, TheStateSuppliesTheFeedKeyAndProxy) {
  UpdateMirror m;
  const FeedItem item = m.publish(110, "1.1.0");
  m.feed({item});
  auto sources = m.host.state_sources();
  // The simulated host trusts the test key that signs its archives.
  EXPECT_EQ(sources.mac_update_source.public_key, tvq::test::simulated_macos_update_public_key);
  // Ed25519 signatures are deterministic, so equal output for the same text shows that the default
  // seed of sign is the simulated host's seed.
  EXPECT_EQ(sign("x"), sign("x", tvq::test::simulated_macos_update_key_seed));
  // Has to be set before the sources are moved into the state, which the work functions below read
  // from.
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
  // Compares addresses: the environment must point at the shared cancel flag itself, since a copy
  // would never see a later request to cancel.
  EXPECT_EQ(env->cancel, &tvq::app::MAC_DOWNLOAD_CANCEL_REQUESTED);
  // substr counts bytes, not characters: the two Chinese characters take 6 in UTF-8, the space 1
  // and "App" 3, which makes 10.
  EXPECT_EQ(error_of(env->check_architecture(true)).substr(0, 10), std::string("当前 Apple Silicon").substr(0, 10));

  // An unconfigured build's feed address reports the fetch failure.
  const tvq::state::ManagerState unconfigured(m.host.state_sources());
  // This state takes fresh sources whose feed address was not redirected to the mirror, so the
  // fetch fails and its message must name that address.
  const auto failed = tvq::commands::mac_plan_update_work(unconfigured, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.find("curl failed for https://appcast.codex.invalid/") != std::string::npos)
      << failed.error().text;
}

}  // namespace mac_update_test
