/*
 * Answers a request path from the embedded table. The path is resolved to an entry, the entry is
 * decoded and checked against its recorded size, and the content type follows from the entry's own
 * path. HTML answers also get the production policy, extended with the script hashes of the set
 * and of that page. The functions keep no state and read the set through views, so its data must
 * outlive the entries, paths and hashes they return.
 */
#include "src/app/shell/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "logging/log.h"
#include "src/app/shell/app_config.h"
#include "src/app/shell/asset_codec.h"

namespace tvq::assets {

const EmbeddedFile* find_file(const AssetSet& set, std::string_view path) {
  // The binary search relies on the files being sorted by path; an unsorted table would make
  // present files look missing. It yields the first path not below the key, so equality still has
  // to be checked.
  const auto it = std::lower_bound(
      set.files.begin(), set.files.end(), path,
      [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  return it != set.files.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
  // One spare byte: a stream that decodes to more than the recorded size
  // then fails instead of filling the buffer exactly.
  auto plain = decode_stored(file.stored, file.plain_size + 1);
  if (!plain) return std::unexpected(fmt::format("stored bytes of `{}` are {}", file.path, plain.error()));
  // Catches a shorter result and one exactly a byte too long. With a recorded size of 10 the
  // capacity is 11: 11 decoded bytes are refused here, 12 already in the codec.
  if (plain->size() != file.plain_size) {
    return std::unexpected(fmt::format("`{}` decodes to {} bytes instead of {}", file.path, plain->size(),
                                       file.plain_size));
  }
  return plain;
}

std::expected<std::vector<std::pair<std::string_view, std::string>>, std::string> list_files(
    const AssetSet& set) {
  std::vector<std::pair<std::string_view, std::string>> out;
  out.reserve(set.files.size());
  for (const EmbeddedFile& file : set.files) {
    auto plain = decompress(file);
    // One undecodable file fails the whole listing; no partial list is returned.
    if (!plain) return std::unexpected(plain.error());
    out.emplace_back(file.path, std::move(*plain));
  }
  return out;
}

const EmbeddedFile* resolve(const AssetSet& set, std::string_view request_path) {
  std::string_view path = request_path;
  // "/" becomes the empty path, misses twice and is found as "/index.html". "/about/" tries
  // "/about", "/about.html" and "/about/index.html" in turn.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (const EmbeddedFile* file = find_file(set, path)) return file;

  TVQ_DEBUG(log_target, "Asset `{}` not found; fallback to {}.html", path, path);
  // The formatted path is a temporary, but the pointer returned refers to the set's entry and
  // stays valid after it.
  if (const EmbeddedFile* file = find_file(set, fmt::format("{}.html", path))) return file;
  TVQ_DEBUG(log_target, "Asset `{}` not found; fallback to {}/index.html", path, path);
  if (const EmbeddedFile* file = find_file(set, fmt::format("{}/index.html", path))) return file;
  TVQ_DEBUG(log_target, "Asset `{}` not found; fallback to index.html", path);
  // An unknown path such as "/missing.png" also ends here and gets the main page, so a 404 arises
  // only when the set has no "/index.html".
  return find_file(set, "/index.html");
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension. The
  // match is case-sensitive.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& [ext, type] : types) {
      if (ext == extension) return type;
    }
  }
  return "application/octet-stream";
}

std::vector<std::string_view> page_hashes(const AssetSet& set, std::string_view page) {
  std::vector<std::string_view> hashes(set.script_hashes.begin(), set.script_hashes.end());
  for (const PageHashes& entry : set.page_hashes) {
    if (entry.page == page) hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return hashes;
}

std::string add_script_sources(std::string_view policy,
                               std::span<const std::string_view> sources) {
  constexpr std::string_view directive = "script-src";
  std::string out;
  // Room for a space and a quoted SHA-256 source: 1 + 2 quotes + 7 for "sha256-" + 44 base64
  // characters = 54. Longer sources merely make the string grow.
  out.reserve(policy.size() + sources.size() * 54);
  std::size_t start = 0;
  // Copies the policy one directive at a time. After the last one, start becomes size + 2 and the
  // loop ends; the <= keeps a trailing "; ", which leaves an empty last part.
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view part = policy.substr(start, end - start);
    if (start > 0) out += "; ";
    out += part;
    // The space in the prefix keeps longer names such as "script-src-elem" from matching; the
    // equality covers a directive without sources.
    if (part == directive || part.starts_with("script-src ")) {
      for (std::string_view source : sources) {
        out += ' ';
        out += source;
      }
    }
    start = end + 2;
  }
  return out;
}

std::string page_policy(const AssetSet& set, std::string_view page) {
  const std::vector<std::string_view> hashes = page_hashes(set, page);
  return add_script_sources(app_config::production_csp, hashes);
}

AssetResponse serve_asset(const AssetSet& set, std::string_view request_path) {
  AssetResponse response;
  const EmbeddedFile* file = resolve(set, request_path);
  if (file == nullptr) {
    response.status = 404;
    return response;
  }
  auto plain = decompress(*file);
  if (!plain) {
    TVQ_ERROR(log_target, "cannot serve `{}`: {}", request_path, plain.error());
    response.status = 500;
    return response;
  }
  response.status = 200;
  // From here on the entry's path counts, not the requested one: "/settings" answered from
  // "/index.html" is sent as HTML with that page's hashes.
  response.path = file->path;
  response.content_type = content_type(file->path);
  if (response.content_type == "text/html") {
    response.headers.push_back({std::string(csp_header), page_policy(set, file->path)});
  }
  response.body = std::move(*plain);
  return response;
}

}  // namespace tvq::assets
