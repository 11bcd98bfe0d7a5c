// The release catalogue against a mirror of 4,999 releases as the service
// sends them (each with twenty keys we skip, nested ones among them, and a
// dozen assets), next to a plain nlohmann parse of the same bytes: reading
// and filtering should stay within 1.5 times the plain parse.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/windows/release_listing.h"

namespace {

using tvq::app::ReleaseMirror;

// The same two hosts and the same package suffix are written out literally in the JSON built
// below, so a change here has to be repeated there to keep the mirror and its listing in
// agreement.
const ReleaseMirror bench_mirror{"api.mirror.test", "files.mirror.test", "pub0fixture13"};

// Returns a bare object with no trailing comma, because it is embedded as the value of "uploader"
// in every asset and of "author" in every release.
std::string user_json(int id) {
  return fmt::format(
      R"({{"login":"release-bot","id":{},"node_id":"MDQ6VXNlcjE=","avatar_url":"https://avatars.mirror.test/u/{}?v=4",)"
      R"("gravatar_id":"","url":"https://api.mirror.test/users/release-bot","type":"Bot","site_admin":false}})",
      id, id);
}

// The id varies the numeric fields so that the assets differ: id 100 gives a size of 150000100, a
// download count of 700 and a digest of 64 hex digits that ends in 64, which is 100 in
// hexadecimal. The placeholders are positional, so the arguments must stay in the order of the
// text.
std::string asset_json(const std::string& tag, const std::string& name, int id) {
  return fmt::format(
      R"({{"url":"https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases/assets/{}","id":{},)"
      R"("node_id":"RA_kwDOAbc{}","name":"{}","label":null,"uploader":{},"content_type":"application/octet-stream",)"
      R"("state":"uploaded","size":{},"digest":"sha256:{:064x}","download_count":{},)"
      R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:05:06Z",)"
      R"("browser_download_url":"https://files.mirror.test/zorvdev0/zorv-codex-mirror/releases/download/{}/{}"}})",
      id, id, id, name, user_json(id), 150'000'000 + id, id, id * 7, tag, name);
}

std::string release_json(int index) {
  // Splitting the index at 100 keeps every version distinct: index 0 gives 26.0.0 and index 4998
  // gives 26.49.98.
  const auto version = fmt::format("26.{}.{}", index / 100, index % 100);
  const auto tag = fmt::format("codex-app-{}", version);
  const std::vector<std::string> names = {
      "Codex-mac-x64.dmg",
      "Codex-mac-arm64.dmg",
      fmt::format("Codex-darwin-arm64-{}.zip", version),
      fmt::format("Codex-darwin-x64-{}.zip", version),
      fmt::format("OpenAI.Codex_{}.0_x64__pub0fixture13.Msix", version),
      fmt::format("OpenAI.Codex_{}.0_arm64__pub0fixture13.Msix", version),
      "SHA256SUMS.txt",
      "SHA256SUMS-windows.txt",
      "SHA256SUMS-macos.txt",
      "Codex-mac-x64.dmg.blockmap",
      "Codex-mac-arm64.dmg.blockmap",
      "release-notes.md",
  };
  std::string assets;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!assets.empty()) assets += ',';
    // Asset ids stay unique while a release has at most 100 assets; release 3 uses 300 to 311 for
    // its twelve names.
    assets += asset_json(tag, names[i], index * 100 + static_cast<int>(i));
  }
  // Numbered placeholders let one argument appear several times, and doubled braces come out as
  // single ones. The strings are raw, so the escapes in "body" reach the JSON text as written and
  // the parser has to decode them. Every tenth release, starting with index 0, is a prerelease.
  return fmt::format(
      R"({{"url":"https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases/{0}",)"
      R"("assets_url":"https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases/{0}/assets",)"
      R"("upload_url":"https://uploads.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases/{0}/assets{{?name,label}}",)"
      R"("html_url":"https://files.mirror.test/zorvdev0/zorv-codex-mirror/releases/tag/{1}","id":{0},)"
      R"("author":{2},"node_id":"RE_kwDOAbc{0}","tag_name":"{1}","target_commitish":"main","name":"Codex {3}",)"
      R"("draft":false,"immutable":false,"prerelease":{4},"created_at":"2026-01-02T03:00:00Z",)"
      R"("updated_at":"2026-01-02T03:10:00Z","published_at":"2026-01-02T03:04:05Z","assets":[{5}],)"
      R"("tarball_url":"https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/tarball/{1}",)"
      R"("zipball_url":"https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/zipball/{1}",)"
      R"("body":"Mirror of Codex {3}.\r\n\r\n* Fixes \"quoted\" things\\n\u00e9",)"
      R"("reactions":{{"url":"https://api.mirror.test/x","total_count":3,"+1":2,"-1":0,"laugh":0,)"
      R"("hooray":1,"confused":0,"heart":0,"rocket":0,"eyes":0}},"mentions_count":0,)"
      R"("discussion_url":null,"make_latest":"false","generate_release_notes":false}})",
      index, tag, user_json(index), version, index % 10 == 0 ? "true" : "false", assets);
}

// 49 full pages and a 50th of 99: the most the catalogue accepts.
const std::map<std::string, std::string>& mirror_pages() {
  // Built on the first call and kept for the whole process. Both benchmarks call this before their
  // timed loop, so generating the text is not measured.
  static const auto pages = [] {
    std::map<std::string, std::string> bodies;
    // Runs on across the pages, so no tag or id repeats from one page to the next.
    int index = 0;
    for (std::size_t page = 1; page <= tvq::app::release_page_limit; ++page) {
      const int count = page == tvq::app::release_page_limit ? 99 : 100;
      std::string body = "[";
      // Appended in two steps: GCC 12 at -O3 takes `"," + text` for an
      // overlapping copy (a false -Wrestrict).
      for (int i = 0; i < count; ++i, ++index) {
        if (i) body += ',';
        body += release_json(index);
      }
      // The key comes from the function that makes listing URLs, so that the fetcher's exact
      // lookup can find the page.
      bodies[tvq::app::release_listing_url(bench_mirror, page)] = body + "]";
    }
    return bodies;
  }();
  return pages;
}

std::int64_t total_bytes() {
  std::int64_t bytes = 0;
  for (const auto& [url, body] : mirror_pages()) bytes += static_cast<std::int64_t>(body.size());
  return bytes;
}

void BM_ReleaseCatalogue(benchmark::State& state) {
  const auto& pages = mirror_pages();
  // A URL outside the map makes at() throw. The lambda returns by value, so each fetch copies a
  // page body within the timed loop.
  const tvq::app::ReleaseTextFetcher fetch = [&](const std::string& url) { return pages.at(url); };
  const tvq::app::ReleaseTarget target{tvq::records::ReleasePlatform::Windows, tvq::records::ReleaseArch::X64};
  for (auto _ : state) {
    auto catalog = tvq::app::list_github_releases(target, fetch, bench_mirror);
    // An empty list counts as a failure too, so a run that filtered everything out does not pass
    // as a fast one.
    if (!catalog || catalog->releases.empty()) state.SkipWithError("the catalogue did not list the mirror");
    benchmark::DoNotOptimize(catalog);
  }
  // Both benchmarks report the same byte count per iteration, which makes their bytes per second
  // directly comparable.
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_ReleaseCatalogue)->Unit(benchmark::kMillisecond);

void BM_PlainParseOfTheSamePages(benchmark::State& state) {
  const auto& pages = mirror_pages();
  for (auto _ : state) {
    for (const auto& [url, body] : pages) {
      // The parsed tree is destroyed at the end of each pass, so the baseline includes freeing it
      // as well as building it.
      auto value = nlohmann::json::parse(body);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_PlainParseOfTheSamePages)->Unit(benchmark::kMillisecond);

}  // namespace
