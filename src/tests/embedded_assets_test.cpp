// The table the build step generated from the real front end, checked
// against the front end's build output on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/sha256.h"
#include "src/app/shell/app_config.h"
#include "src/app/shell/assets.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::assets::embedded_assets;

namespace {

// The build output folder, passed in by the build as a macro. File paths are made relative to it
// to get the URL paths the table uses.
const fs::path dist = TVQ_FRONTEND_DIST_DIR;

// Every file of the build output by URL path, read from disk.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // The recursive iterator also yields the folders themselves, which have no bytes to compare.
    if (!entry.is_regular_file()) continue;
    // The path relative to the folder gets a leading slash, so assets/a.js under it becomes
    // "/assets/a.js". generic_string() keeps forward slashes on every platform, as URL paths need.
    files[fmt::format("/{}", entry.path().lexically_relative(dist).generic_string())] =
        tvq::testing::read_file(entry.path());
  }
  return files;
}

// Builds a hash source as a Content-Security-Policy writes it, single quotes included. The base64
// text is made from the raw 32 digest bytes, not from their hex form; value() throws if hashing
// failed, which fails the calling test.
std::string sha256_source(const std::string& bytes) {
  return "'sha256-" + tvq::common::encode_base64(tvq::common::sha256_raw(bytes).value()) + "'";
}

// "a/b/../c/./d" -> "a/c/d" for URL paths.
std::string normalise(const std::string& path) {
  return fs::path(path).lexically_normal().generic_string();
}

// Keeps the last slash: "/assets/a.js" gives "/assets/". Without a slash, rfind returns npos,
// adding 1 wraps to 0, and the result is empty.
std::string folder_of(std::string_view path) {
  return std::string(path.substr(0, path.rfind('/') + 1));
}

// The comparison is case-sensitive, and a name with another extension is not followed, so a new
// asset type has to be added here for the reference walk to see it.
bool has_asset_extension(std::string_view name) {
  for (std::string_view ext : {".js", ".mjs", ".css", ".png", ".svg", ".jpg", ".jpeg", ".gif",
                               ".webp", ".ico", ".woff", ".woff2", ".ttf", ".json"}) {
    if (name.ends_with(ext)) return true;
  }
  return false;
}

// The cast matters: std::isalnum has undefined behaviour for negative values, which a plain char
// can hold for the bytes of non-ASCII text.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '.' ||
         c == '-' || c == '/';
}

// Quoted texts in a module that name a file of the build: "./App-X.js",
// "../x.css", "/assets/x.png" or "assets/x.js" (the loader's preload list).
std::vector<std::string> module_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char quote = text[i];
    if (quote != '"' && quote != '\'' && quote != '`') continue;
    std::size_t j = i + 1;
    while (j < text.size() && is_name_char(text[j])) ++j;
    // The run of name characters has to end at the same quote that opened it. Otherwise only this
    // quote is skipped and the scan goes on with the next character, since it may have been the
    // closing quote of some other text.
    if (j >= text.size() || text[j] != quote) continue;
    const std::string name = text.substr(i + 1, j - i - 1);
    const bool located = name.starts_with("./") || name.starts_with("../") ||
                         name.starts_with("/assets/") || name.starts_with("assets/");
    if (located && has_asset_extension(name)) names.push_back(name);
    // Moves to the closing quote, which the loop's ++i then passes, so it is not mistaken for the
    // opening of the next text.
    i = j;
  }
  return names;
}

// Values of the src and href attributes of a page.
std::vector<std::string> page_names(const std::string& text) {
  std::vector<std::string> names;
  // The leading space keeps longer attribute names such as data-src= from matching.
  for (std::string_view attribute : {" src=", " href="}) {
    for (std::size_t at = text.find(attribute); at != std::string::npos;
         at = text.find(attribute, at + 1)) {
      const std::size_t open = at + attribute.size();
      if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) continue;
      const std::size_t close = text.find(text[open], open + 1);
      if (close != std::string::npos) names.push_back(text.substr(open + 1, close - open - 1));
    }
  }
  return names;
}

// Targets of url(...) in a style sheet, data: URLs left out.
std::vector<std::string> style_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("url("); at != std::string::npos;
       at = text.find("url(", at + 1)) {
    std::size_t open = at + 4;
    // The target may be quoted or bare, so blanks and an opening quote are skipped here and the
    // loop below stops at either a quote or the closing bracket.
    while (open < text.size() && (text[open] == ' ' || text[open] == '"' || text[open] == '\'')) {
      ++open;
    }
    std::size_t close = open;
    while (close < text.size() && text[close] != ')' && text[close] != '"' &&
           text[close] != '\'') {
      ++close;
    }
    std::string name = text.substr(open, close - open);
    // A target starting with # points into the document itself and names no file.
    if (!name.starts_with("data:") && !name.starts_with("#")) names.push_back(name);
  }
  return names;
}

// The URL paths a file asks the page's loader for, resolved against the file.
std::vector<std::string> references(std::string_view path, const std::string& text) {
  // The extension picks the extractor; for other types, such as images, raw stays empty and the
  // walk ends at that file.
  std::vector<std::string> raw;
  if (path.ends_with(".html")) {
    raw = page_names(text);
  } else if (path.ends_with(".css")) {
    raw = style_names(text);
  } else if (path.ends_with(".js") || path.ends_with(".mjs")) {
    raw = module_names(text);
  }
  std::vector<std::string> found;
  for (const std::string& name : raw) {
    // Absolute and protocol-relative URLs lead to other hosts and cannot be in the table.
    if (name.find("://") != std::string::npos || name.starts_with("//")) continue;
    if (name.starts_with("/")) {
      found.push_back(normalise(name));
    } else if (name.starts_with("assets/") && !path.ends_with(".css")) {
      // The loader's preload list names files from the root.
      found.push_back(fmt::format("/{}", name));
    } else {
      // Other names are relative to the referring file: "./App.js" in "/assets/index.js" becomes
      // "/assets/./App.js" and then "/assets/App.js".
      found.push_back(normalise(fmt::format("{}{}", folder_of(path), name)));
    }
  }
  return found;
}

}  // namespace

TEST(EmbeddedAssets, EveryBuiltFileDecompressesToItsBytes) {
  const auto files = built_files();
  ASSERT_TRUE(files.contains("/index.html"));
  const auto& set = embedded_assets();
  // Equal counts, together with the lookup of each built file below, rule out extra entries in the
  // table as well as absent ones.
  ASSERT_EQ(set.files.size(), files.size());
  for (const auto& [path, bytes] : files) {
    const auto* file = tvq::assets::find_file(set, path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->plain_size, bytes.size()) << path;
    const auto plain = tvq::assets::decompress(*file);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the whole contents of
    // both files.
    EXPECT_TRUE(*plain == bytes) << path;
  }
  // The lookup relies on path order without duplicates.
  EXPECT_TRUE(std::adjacent_find(set.files.begin(), set.files.end(), [](auto& a, auto& b) {
                // Matches a neighbouring pair that is equal or descending, so reaching the end
                // means the paths rise strictly.
                return !(a.path < b.path);
              }) == set.files.end());
}

TEST(EmbeddedAssets, ScriptHashesAreTheBuiltModulesInPathByteOrder) {
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : built_files()) {  // std::map: byte order
    if (path.ends_with(".js") || path.ends_with(".mjs")) expected.push_back(sha256_source(bytes));
  }
  ASSERT_FALSE(expected.empty());
  const auto& hashes = embedded_assets().script_hashes;
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // 8 characters for 'sha256- with its opening quote, 44 for the base64 of 32 bytes and 1 for the
  // closing quote make 53.
  for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(EmbeddedAssets, PageIsServedWithThePolicyCarryingTheHashes) {
  const auto& set = embedded_assets();
  // A path the table does not hold is answered with the page and status 200, not with 404, so all
  // three requests must give the same response.
  for (std::string_view request : {"/", "/index.html", "/no/such/page"}) {
    const auto response = tvq::assets::serve_asset(set, request);
    ASSERT_EQ(response.status, 200) << request;
    EXPECT_EQ(response.path, "/index.html");
    EXPECT_EQ(response.content_type, "text/html");
    EXPECT_EQ(response.body, tvq::testing::read_file(dist / "index.html"));
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].name, "Content-Security-Policy");

    std::string expected(tvq::app_config::production_csp);
    std::string hashes;
    // Each hash brings its own leading space, so the list can be inserted directly behind 'self'
    // in the directive.
    for (const auto& hash : set.script_hashes) hashes += fmt::format(" {}", hash);
    const std::string directive = "script-src 'self'";
    expected.insert(expected.find(directive) + directive.size(), hashes);
    EXPECT_EQ(response.headers[0].value, expected);
  }
  // The page keeps its scripts in modules: nothing inline needs a hash of its own.
  EXPECT_EQ(tvq::assets::page_hashes(set, "/index.html").size(), set.script_hashes.size());
}

// Walks the references starting from the page, reading names out of the bodies as served, so files
// reached only through other modules or style sheets are checked too.
TEST(EmbeddedAssets, EveryFileThePageReferencesIsServedAsItself) {
  const auto& set = embedded_assets();
  std::set<std::string> seen{"/index.html"};
  std::vector<std::string> queue{"/index.html"};
  bool page_loads_a_module = false;
  while (!queue.empty()) {
    const std::string path = queue.back();
    queue.pop_back();
    const auto response = tvq::assets::serve_asset(set, path);
    ASSERT_EQ(response.status, 200) << path;
    // The status alone proves nothing, because an unknown path also gets 200 with the page as its
    // body. Only the returned path shows that the file itself was found.
    ASSERT_EQ(response.path, path) << "referenced file is not in the table: " << path;
    for (const auto& next : references(path, response.body)) {
      if (path == "/index.html" && next.ends_with(".js")) page_loads_a_module = true;
      // A path is queued only when first seen, so modules that import each other do not keep the
      // walk going forever.
      if (seen.insert(next).second) queue.push_back(next);
    }
  }
  EXPECT_TRUE(page_loads_a_module);
}
