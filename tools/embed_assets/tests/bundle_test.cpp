/*
 * Checks the asset pipeline from its small pieces up to whole folders: policy hashes, inline
 * script extraction, string literals, then bundling and the generated source. The folder tests
 * share a fixture that gives each test its own temporary directory, which they fill before calling
 * bundle_folder. Expected hashes there come from csp_sha256 itself, so its own test against a
 * known digest is what anchors them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <brotli/decode.h>

#include "testing/sandbox.h"
#include "tools/embed_assets/lib/bundle.h"
#include "tools/embed_assets/lib/csp_hash.h"
#include "tools/embed_assets/lib/emit_cpp.h"
#include "tools/embed_assets/lib/inline_scripts.h"

namespace fs = std::filesystem;
using tvq::testing::write_file;

namespace {

std::string brotli_decode(const std::string& stored, std::size_t plain_size) {
  // One spare byte keeps the buffer non-empty for an empty file and lets output that is one byte
  // too long show up as a difference.
  std::string plain(plain_size + 1, '\0');
  std::size_t size = plain.size();
  const auto result = BrotliDecoderDecompress(
      stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()), &size,
      reinterpret_cast<std::uint8_t*>(plain.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  plain.resize(size);
  return plain;
}

std::string binary_bytes() {
  std::string bytes;
  // 7919 % 256 is 239, an odd step, so 256 values in a row hold each byte once: 0, 239, 222 and so
  // on. The 3000 bytes thus include NUL and bytes above 127.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7919) % 256);
  return bytes;
}

}  // namespace

TEST(CspHash, KnownDigests) {
  // SHA-256 of "" and of "alert('x')", standard Base64 with padding.
  EXPECT_EQ(tvq::embed::csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const std::string hash = tvq::embed::csp_sha256("alert('x')");
  // 8 for the opening quote and "sha256-", 44 for the Base64 of 32 bytes, 1 for the closing quote.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='"));
}

// An empty inline script still counts and gives one empty body, whereas a script with src gives
// none even when it has text inside.
TEST(InlineScripts, FindsOnlyScriptsWithoutSrc) {
  struct Case {
    std::string_view html;
    std::vector<std::string_view> scripts;
  } cases[] = {
      {R"(<script type="module" crossorigin src="/assets/a.js"></script>)", {}},
      {"<script>one()</script><SCRIPT type=module>two()</Script >", {"one()", "two()"}},
      {"<script data-x='a>b'>x()</script>", {"x()"}},
      {"<script src=/a.js></script><script>\n  y()\n</script>", {"\n  y()\n"}},
      {"<!-- <script>hidden()</script> --><script></script>", {""}},
      {"<scripts>not()</scripts><noscript>no</noscript>", {}},
      {"<style>p{}</style><p style=\"color:red\">t</p>", {}},
      {"<script>unclosed()", {"unclosed()"}},
      {"<script SRC=\"/a.js\">ignored()</script>", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::embed::inline_scripts(c.html), c.scripts) << c.html;
  }
}

TEST(CppStringLiteral, EscapesEveryAwkwardByte) {
  // The input is split before "7" so that \x017 is not read as one escape. In the output a plain 7
  // can follow \001 directly, because an octal escape takes at most three digits. Escaping both
  // question marks keeps them from forming a trigraph with the '='.
  EXPECT_EQ(tvq::embed::cpp_string_literal("a\"b\\c?" "?=\n\x01" "7"),
            "\"a\\042b\\134c\\077\\077=\\012\\0017\"");
  EXPECT_EQ(tvq::embed::cpp_string_literal(std::string("\0\xff", 2)), "\"\\000\\377\"");
  // Five bytes wrapped at two give pieces of 2, 2 and 1; each later piece starts on a new line
  // after four spaces.
  EXPECT_EQ(tvq::embed::cpp_string_literal("abcde", 2), "\"ab\"\n    \"cd\"\n    \"e\"");
}

class BundleFolder : public ::testing::Test {
 protected:
  void SetUp() override { dist_ = tvq::testing::make_temp_dir("tvq-dist"); }
  // Runs even when an ASSERT leaves the test body early, so the folder does not linger.
  void TearDown() override { fs::remove_all(dist_); }
  fs::path dist_;
};

TEST_F(BundleFolder, CompressesEveryFileAndHashesModulesInPathByteOrder) {
  write_file(dist_ / "index.html",
             "<html><head><script type=module src=\"/assets/index-A1.js\"></script>"
             "<script>window.boot=1</script></head></html>");
  write_file(dist_ / "assets/index-A1.js", "import './App-Z9.js';");
  write_file(dist_ / "assets/App-Z9.js", "export const app = 1;");
  write_file(dist_ / "assets/style-Q.css", "body{margin:0}");
  write_file(dist_ / "assets/logo.png", binary_bytes());
  // An empty module is still compressed, listed and hashed like the others.
  write_file(dist_ / "assets/empty.js", "");
  write_file(dist_ / "docs/index.html", "<p>docs</p>");

  auto bundle = tvq::embed::bundle_folder(dist_);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();

  std::vector<std::string> paths;
  for (const auto& file : bundle->files) {
    paths.push_back(file.path);
    EXPECT_EQ(brotli_decode(file.stored, file.plain.size()), file.plain) << file.path;
  }
  // Upper case sorts before lower case: byte order, not a locale's.
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/App-Z9.js", "/assets/empty.js",
                                             "/assets/index-A1.js", "/assets/logo.png",
                                             "/assets/style-Q.css", "/docs/index.html",
                                             "/index.html"}));
  // Index 6 is the last path, since "/index.html" sorts after everything under "/assets" and
  // "/docs".
  EXPECT_EQ(bundle->files[6].plain, tvq::testing::read_file(dist_ / "index.html"));
  // Hashes follow the sorted paths, not the order of writing: App-Z9, empty, index-A1.
  EXPECT_EQ(bundle->script_hashes,
            (std::vector<std::string>{tvq::embed::csp_sha256("export const app = 1;"),
                                      tvq::embed::csp_sha256(""),
                                      tvq::embed::csp_sha256("import './App-Z9.js';")}));
  ASSERT_EQ(bundle->pages.size(), 2u);
  EXPECT_EQ(bundle->pages[0].page, "/docs/index.html");
  // A page without scripts keeps its entry, with no hashes.
  EXPECT_TRUE(bundle->pages[0].hashes.empty());
  EXPECT_EQ(bundle->pages[1].page, "/index.html");
  // The script loaded by src adds nothing here; its file is covered by script_hashes.
  EXPECT_EQ(bundle->pages[1].hashes,
            std::vector<std::string>{tvq::embed::csp_sha256("window.boot=1")});
}

TEST_F(BundleFolder, RefusesAFolderWithoutThePage) {
  write_file(dist_ / "assets/a.js", "x");
  auto bundle = tvq::embed::bundle_folder(dist_);
  ASSERT_FALSE(bundle.has_value());
  EXPECT_NE(bundle.error().find("has no index.html"), std::string::npos) << bundle.error();
  EXPECT_NE(bundle.error().find("npm run build"), std::string::npos);

  // A folder that does not exist must also come back as an error, not as an exception.
  EXPECT_FALSE(tvq::embed::bundle_folder(dist_ / "missing").has_value());
}

TEST_F(BundleFolder, RefusesLinks) {
  const fs::path outside = tvq::testing::make_temp_dir("tvq-outside");
  write_file(outside / "secret.txt", "secret");
  // With the page in place, the link is the only reason left to refuse the folder.
  write_file(dist_ / "index.html", "<p></p>");
  fs::create_symlink(outside / "secret.txt", dist_ / "secret.txt");
  auto bundle = tvq::embed::bundle_folder(dist_);
  // Removed before the assertions, which may return early; the fixture cleans up only dist_.
  fs::remove_all(outside);
  ASSERT_FALSE(bundle.has_value());
  EXPECT_NE(bundle.error().find("is a link"), std::string::npos) << bundle.error();
}

TEST_F(BundleFolder, GeneratedSourceNamesEveryFileAndHash) {
  write_file(dist_ / "index.html", "<script>a()</script>");
  // Longer than a wrapped line: paths stay one literal (they also go into comments).
  write_file(dist_ / "assets/contextMenuPolicy-with-a-long-name-BTaFcN63.js", "m");
  auto bundle = tvq::embed::bundle_folder(dist_);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  const std::string source = tvq::embed::emit_cpp(*bundle);
  EXPECT_NE(source.find("// \"/assets/contextMenuPolicy-with-a-long-name-BTaFcN63.js\": 1 bytes"),
            std::string::npos);
  // "/assets" sorts before "/index.html", so the script is files[0] and stored_0. The trailing 1
  // is the plain size of "m", after the compressed size.
  EXPECT_NE(source.find("{\"/assets/contextMenuPolicy-with-a-long-name-BTaFcN63.js\", {stored_0, " +
                        std::to_string(bundle->files[0].stored.size()) + "}, 1}"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("{\"/index.html\", page_hashes_0}"), std::string::npos);
  // The hash is looked for as one unwrapped literal, escaped by cpp_string_literal.
  EXPECT_NE(source.find(tvq::embed::cpp_string_literal(tvq::embed::csp_sha256("a()"))),
            std::string::npos);
  EXPECT_NE(source.find("const AssetSet& embedded_assets()"), std::string::npos);
}
