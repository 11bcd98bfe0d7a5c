// The serving rules over a small front end built in the test, so that each
// rule shows on a file set chosen for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "src/app/shell/app_config.h"
#include "src/app/shell/asset_codec.h"
#include "src/app/shell/assets.h"
#include "testing/sandbox.h"
#include "tools/embed_assets/lib/bundle.h"
#include "tools/embed_assets/lib/csp_hash.h"

namespace fs = std::filesystem;
using tvq::testing::write_file;

namespace {

// An asset set over a bundle made from a folder, as the generated table is:
// with the codec this build's decoder reads.
struct FixtureSet {
  // The hash lists hold views into the strings of bundle, so a FixtureSet is used where it was
  // built: a copy's views would still point into the original. Bundle must not change once the
  // lists are filled.
  explicit FixtureSet(const fs::path& dist) {
    auto made = tvq::embed::bundle_folder(dist, *tvq::embed::codec_named(tvq::assets::stored_encoding()));
    // An ASSERT cannot be used in a constructor, so a failure is only recorded. The bundle then
    // stays empty and the rest builds an empty set.
    EXPECT_TRUE(made.has_value()) << made.error();
    if (made) bundle = std::move(*made);
    for (const auto& file : bundle.files) {
      // The plain size travels beside the stored bytes because decoding is checked against it.
      files.push_back({file.path, file.stored, file.plain.size()});
    }
    for (const auto& hash : bundle.script_hashes) script_hashes.push_back(hash);
    // Sized before the loop so that the outer vector does not grow while page entries are being
    // made from its elements.
    page_views.resize(bundle.pages.size());
    for (std::size_t i = 0; i < bundle.pages.size(); ++i) {
      for (const auto& hash : bundle.pages[i].hashes) page_views[i].push_back(hash);
      // Made only after all of this page's hashes are in, since a later push_back could move them
      // or leave the entry short.
      pages.push_back({bundle.pages[i].page, page_views[i]});
    }
    // Comes last, when the three vectors have stopped growing.
    set = {files, script_hashes, pages};
  }

  // Owns the text the views below refer to. Being declared first, it is destroyed last.
  tvq::embed::Bundle bundle;
  std::vector<tvq::assets::EmbeddedFile> files;
  std::vector<std::string_view> script_hashes;
  std::vector<std::vector<std::string_view>> page_views;
  std::vector<tvq::assets::PageHashes> pages;
  tvq::assets::AssetSet set;
};

// Gives each test an empty folder and collects the messages logged by the asset code, so that
// tests can compare them line by line.
class AssetServing : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_ = tvq::testing::make_temp_dir("tvq-dist");
    tvq::log::Options options;
    options.to_stdout = false;
    // The sink captures this fixture, and other targets are dropped so that unrelated logging
    // cannot upset the comparisons.
    options.sinks.push_back([this](tvq::log::Level, std::string_view target,
                                   std::string_view line) {
      if (target == tvq::assets::log_target) {
        // Keep the message: what follows "[LEVEL] [target] [file:line] ".
        std::size_t at = 0;
        // Each round steps past one "] ". With "[WARN] [assets] [a.cpp:7] hi", at becomes 7, 16
        // and then 26, where "hi" starts. Stopping after three keeps any "] " inside the message
        // itself.
        for (int i = 0; i < 3; ++i) at = line.find("] ", at) + 2;
        lines_.emplace_back(line.substr(at));
      }
    });
    // init returns an empty optional on success; a failure here skips the test body.
    ASSERT_EQ(tvq::log::init(std::move(options)), std::nullopt);
  }
  void TearDown() override {
    // Sets logging up again without the sink, which would otherwise outlive the fixture it points
    // to.
    tvq::log::init({});
    fs::remove_all(dist_);
  }

  // One page has a module script and an inline script, one is a flat .html file and one is a
  // folder's index.html. Together they reach each lookup step. lazy-2.js is named only by
  // app-1.js, not by a page.
  void write_site() {
    write_file(dist_ / "index.html",
               "<!doctype html><script type=module src=\"/assets/app-1.js\"></script>"
               "<script>window.early = 1</script>");
    write_file(dist_ / "about.html", "<p>about</p>");
    write_file(dist_ / "docs/index.html", "<p>docs</p>");
    write_file(dist_ / "assets/app-1.js", "import './lazy-2.js';");
    write_file(dist_ / "assets/lazy-2.js", "export default 2;");
    write_file(dist_ / "assets/style.css", "body{margin:0}");
    // The length is given because the text ends in two zero bytes; built from the bare literal,
    // the string would stop after eight bytes instead of ten.
    write_file(dist_ / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  }

  fs::path dist_;
  std::vector<std::string> lines_;
};

}  // namespace

// One trailing slash is dropped, then the exact path is tried, then the path with ".html", then
// with "/index.html", and last the front page. A line is logged for each fallback tried, found or
// not: "/docs" logs two because docs.html is missing. "/" becomes an empty path, hence the empty
// quotes in its lines.
TEST_F(AssetServing, LookupOrderAndFallbackLines) {
  write_site();
  FixtureSet fixture(dist_);
  struct Case {
    std::string_view request, served;
    std::vector<std::string> lines;
  } cases[] = {
      {"/index.html", "/index.html", {}},
      {"/assets/app-1.js", "/assets/app-1.js", {}},
      {"/assets/app-1.js/", "/assets/app-1.js", {}},
      {"/about", "/about.html",
       {"Asset `/about` not found; fallback to /about.html"}},
      {"/about/", "/about.html",
       {"Asset `/about` not found; fallback to /about.html"}},
      {"/docs", "/docs/index.html",
       {"Asset `/docs` not found; fallback to /docs.html",
        "Asset `/docs` not found; fallback to /docs/index.html"}},
      {"/", "/index.html",
       {"Asset `` not found; fallback to .html", "Asset `` not found; fallback to /index.html"}},
      {"/missing/deep.js", "/index.html",
       {"Asset `/missing/deep.js` not found; fallback to /missing/deep.js.html",
        "Asset `/missing/deep.js` not found; fallback to /missing/deep.js/index.html",
        "Asset `/missing/deep.js` not found; fallback to index.html"}},
      // Only one trailing slash is dropped; keys are exact.
      {"/assets/app-1.js//", "/index.html",
       {"Asset `/assets/app-1.js/` not found; fallback to /assets/app-1.js/.html",
        "Asset `/assets/app-1.js/` not found; fallback to /assets/app-1.js//index.html",
        "Asset `/assets/app-1.js/` not found; fallback to index.html"}},
      {"/ASSETS/app-1.js", "/index.html",
       {"Asset `/ASSETS/app-1.js` not found; fallback to /ASSETS/app-1.js.html",
        "Asset `/ASSETS/app-1.js` not found; fallback to /ASSETS/app-1.js/index.html",
        "Asset `/ASSETS/app-1.js` not found; fallback to index.html"}},
  };
  for (const auto& c : cases) {
    // The sink only appends, so lines from the previous case must go first.
    lines_.clear();
    const auto response = tvq::assets::serve_asset(fixture.set, c.request);
    // Even an unknown path answers 200, since the front page stands in for it.
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(response.path, c.served) << c.request;
    // The leading slash is cut off because joining an absolute path would discard dist_. Comparing
    // with the file on disk also proves the body was decoded.
    EXPECT_EQ(response.body, tvq::testing::read_file(dist_ / c.served.substr(1))) << c.request;
    EXPECT_EQ(lines_, c.lines) << c.request;
  }
}

// "/nowhere.png" shows the rule: the front page is served for it, so it gets text/html and a
// policy despite its extension.
TEST_F(AssetServing, ContentTypeAndPolicyFollowTheServedFile) {
  write_site();
  FixtureSet fixture(dist_);
  struct Case {
    std::string_view request, type;
    bool has_policy;
  } cases[] = {
      {"/index.html", "text/html", true},        {"/about", "text/html", true},
      {"/assets/app-1.js", "text/javascript", false}, {"/assets/style.css", "text/css", false},
      {"/logo.png", "image/png", false},         {"/nowhere.png", "text/html", true},
  };
  for (const auto& c : cases) {
    const auto response = tvq::assets::serve_asset(fixture.set, c.request);
    EXPECT_EQ(response.content_type, c.type) << c.request;
    EXPECT_EQ(response.headers.size(), c.has_policy ? 1u : 0u) << c.request;
    if (c.has_policy) {
      EXPECT_EQ(response.headers[0].name, "Content-Security-Policy");
    }
  }
}

TEST_F(AssetServing, PagePolicyAddsModuleHashesThenThePagesOwn) {
  write_site();
  FixtureSet fixture(dist_);
  // These texts must match write_site byte for byte, or the hashes differ.
  const std::string app = tvq::embed::csp_sha256("import './lazy-2.js';");
  const std::string lazy = tvq::embed::csp_sha256("export default 2;");
  const std::string early = tvq::embed::csp_sha256("window.early = 1");

  const auto index = tvq::assets::serve_asset(fixture.set, "/");
  ASSERT_EQ(index.headers.size(), 1u);
  std::string expected(tvq::app_config::production_csp);
  const std::string directive = "script-src 'self'";
  // Only this directive is replaced, so the comparison also shows that the rest of the policy is
  // unchanged. The order is app, lazy, then the page's inline script.
  expected.replace(expected.find(directive), directive.size(),
                   directive + " " + app + " " + lazy + " " + early);
  EXPECT_EQ(index.headers[0].value, expected);

  // Another page gets the module hashes only.
  const auto about = tvq::assets::serve_asset(fixture.set, "/about.html");
  ASSERT_EQ(about.headers.size(), 1u);
  // Ending the search text with "; img-src" proves that nothing follows the module hashes, so the
  // inline hash of index.html does not leak into this page.
  EXPECT_NE(about.headers[0].value.find(directive + " " + app + " " + lazy + "; img-src"),
            std::string::npos)
      << about.headers[0].value;
}

TEST_F(AssetServing, WithoutThePageAMissingPathFails) {
  write_file(dist_ / "index.html", "<p></p>");
  write_file(dist_ / "assets/a.js", "a");
  FixtureSet fixture(dist_);
  // A set without the page at all (the build step never makes one).
  std::vector<tvq::assets::EmbeddedFile> only_script{fixture.files[0]};
  const tvq::assets::AssetSet set{only_script, {}, {}};

  EXPECT_EQ(tvq::assets::serve_asset(set, "/assets/a.js").status, 200);
  // Each fallback misses, including the front page, so the answer is 404 with no body or path.
  const auto missing = tvq::assets::serve_asset(set, "/");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  EXPECT_TRUE(missing.path.empty());
}

TEST_F(AssetServing, DamagedStoredBytesAreAServerErrorNotACrash) {
  write_file(dist_ / "index.html", "<p>hello, this is the page</p>");
  FixtureSet fixture(dist_);
  const std::string garbage = "\xff\xff\xff\xff not a stream";
  const std::string& good = fixture.bundle.files[0].stored;

  // The page is 30 bytes long, so the first two cases give the right size with bad bytes, and the
  // last two give intact bytes with a wrong size. A size that does not match is an error in both
  // directions.
  struct Case {
    std::string_view stored;
    std::size_t plain_size;
  } cases[] = {
      {garbage, 30},
      {std::string_view(good).substr(0, good.size() / 2), 30},  // truncated
      {good, 12},                                              // decodes to more
      {good, 40},                                              // decodes to less
  };
  for (const auto& c : cases) {
    lines_.clear();
    const tvq::assets::EmbeddedFile damaged{"/index.html", c.stored, c.plain_size};
    // The span refers to the local above, which must live as long as the set.
    const tvq::assets::AssetSet set{std::span(&damaged, 1), {}, {}};
    EXPECT_FALSE(tvq::assets::decompress(damaged).has_value());
    const auto response = tvq::assets::serve_asset(set, "/index.html");
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.empty());
    // A single line means that the path was found and no fallback was tried: damage does not count
    // as a missing file.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with("cannot serve `/index.html`: ")) << lines_[0];
  }
}

// Only a dot in the last path component counts, so "/dir.js/file" has no extension. Case matters
// too: "/a.JS" falls to the general binary type.
TEST(AssetContentType, ByExtensionOfTheFileName) {
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html"},     {"/assets/a-B1.js", "text/javascript"},
      {"/assets/a.css", "text/css"},    {"/assets/logo-dark-X.png", "image/png"},
      {"/a.svg", "image/svg+xml"},      {"/f.woff2", "font/woff2"},
      {"/d.json", "application/json"},  {"/no-extension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"}, {"/a.JS", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::assets::content_type(c.path), c.type) << c.path;
}

// The directive name must match whole, so script-src-elem is left alone and a policy without
// script-src comes back unchanged. The sources go before the semicolon, or at the end when
// script-src is the last directive. An empty list adds nothing, not even a space.
TEST(AssetPolicy, AddsSourcesToScriptSrcOnly) {
  const std::vector<std::string_view> two{"'sha256-a'", "'sha256-b'"};
  struct Case {
    std::string_view policy;
    std::vector<std::string_view> sources;
    std::string_view expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'; img-src 'self'", two,
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; img-src 'self'"},
      {"script-src 'self'", two, "script-src 'self' 'sha256-a' 'sha256-b'"},
      {"default-src 'self'; script-src-elem 'self'", two,
       "default-src 'self'; script-src-elem 'self'"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::assets::add_script_sources(c.policy, c.sources), c.expected) << c.policy;
  }
}
