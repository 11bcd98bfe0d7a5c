#pragma once
// The front end as the build step embeds it: every file of the front end's
// output folder, compressed (asset_codec.h), keyed by its absolute URL path,
// with the hashes the page's policy admits scripts by. Plain constant data, so the
// generated table needs no set-up at start and is safe to read from any
// thread.

#include <cstddef>
#include <span>
#include <string_view>

namespace tvq::assets {

struct EmbeddedFile {
  std::string_view path;    // "/index.html", "/assets/index-B2x9.js"
  std::string_view stored;  // the file's bytes as the build's codec stored them
  std::size_t plain_size;   // size of the bytes the stream decodes to
};

// Hashes of one HTML page's inline scripts ("'sha256-<base64>'").
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetSet {
  std::span<const EmbeddedFile> files;          // sorted by path bytes, no duplicates
  std::span<const std::string_view> script_hashes;  // one per script module, by path bytes
  std::span<const PageHashes> page_hashes;      // one per HTML page
};

// The table generated from the front end's build output.
const AssetSet& embedded_assets();

}  // namespace tvq::assets
