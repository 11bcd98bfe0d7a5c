/*
 * Walks a built front-end folder and turns it into one Bundle, or into an error message. The walk
 * loads and compresses the files; they are then sorted, and the script hashes are taken after
 * that, so hashes and pages come out in path order as well. Hashes cover the plain bytes, since a
 * browser checks a script after undoing any transfer compression. A last pass rejects the whole
 * bundle if a hash came back empty.
 */
#include "tools/embed_assets/lib/bundle.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "tools/embed_assets/lib/csp_hash.h"
#include "tools/embed_assets/lib/inline_scripts.h"

namespace fs = std::filesystem;

namespace tvq::embed {
namespace {

std::expected<std::string, std::string> read_whole(const fs::path& file) {
  // Binary mode keeps CRLF intact on Windows, where text mode would change the bytes and so the
  // hashes.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}", file));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file));
  return bytes;
}

// Matches by case-sensitive suffix. The answer merely tunes Brotli, so a wrong guess costs size,
// not content.
bool is_text(std::string_view path) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

}  // namespace

bool is_script_module(std::string_view path) {
  // Both suffixes are needed: "a.mjs" does not end in ".js".
  return path.ends_with(".js") || path.ends_with(".mjs");
}

bool is_html_page(std::string_view path) { return path.ends_with(".html"); }

std::expected<Bundle, std::string> bundle_folder(const fs::path& dist, Codec codec) {
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    return std::unexpected(fmt::format(
        "{} has no index.html: build the front end first (npm run build in ui/)", dist));
  }

  Bundle bundle;
  bundle.codec = codec;
  fs::recursive_directory_iterator it(dist, ec), end;
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dist, ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dist, ec.message()));
    const fs::directory_entry& entry = *it;
    // Must come before the two checks below, which follow links and would take a link for its
    // target.
    if (entry.is_symlink(ec)) {
      return std::unexpected(fmt::format("{} is a link; only plain files are embedded",
                                         entry.path()));
    }
    if (entry.is_directory(ec)) continue;
    if (!entry.is_regular_file(ec)) {
      return std::unexpected(fmt::format("{} is not a plain file", entry.path()));
    }
    // dist/assets/a.js becomes "/assets/a.js"; generic_string gives forward slashes on Windows
    // too.
    BundledFile file;
    // fmt rather than "/" + text: GCC 12 warns falsely (-Wrestrict) on the latter.
    file.path = fmt::format("/{}", entry.path().lexically_relative(dist).generic_string());
    auto plain = read_whole(entry.path());
    if (!plain) return std::unexpected(plain.error());
    file.plain = std::move(*plain);
    auto stored = compress(file.plain, is_text(file.path), codec);
    if (!stored) return std::unexpected(fmt::format("{}: {}", file.path, stored.error()));
    file.stored = std::move(*stored);
    bundle.files.push_back(std::move(file));
  }

  // Directory order is unspecified; sorting makes equal folders give equal bundles.
  std::sort(bundle.files.begin(), bundle.files.end(),
            [](const BundledFile& a, const BundledFile& b) { return a.path < b.path; });
  for (const BundledFile& file : bundle.files) {
    if (is_script_module(file.path)) bundle.script_hashes.push_back(csp_sha256(file.plain));
    if (is_html_page(file.path)) {
      BundledPage page{file.path, {}};
      // The views point into file.plain, which stays unchanged while they are hashed.
      for (std::string_view script : inline_scripts(file.plain)) {
        page.hashes.push_back(csp_sha256(script));
      }
      bundle.pages.push_back(std::move(page));
    }
  }
  // An empty hash would admit nothing and break the page quietly.
  const auto unhashed = [](const std::string& hash) { return hash.empty(); };
  if (std::ranges::any_of(bundle.script_hashes, unhashed) ||
      std::ranges::any_of(bundle.pages, [&](const BundledPage& page) { return std::ranges::any_of(page.hashes, unhashed); })) {
    return std::unexpected(std::string("the crypto library would not hash the scripts"));
  }
  return bundle;
}

}  // namespace tvq::embed
