#pragma once
// Reads the front end's build output and prepares what the program embeds:
// every file compressed, the hashes of the script modules and of each page's
// inline scripts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/embed_assets/lib/codec.h"

namespace tvq::embed {

struct BundledFile {
  std::string path;    // absolute URL path: "/" + path relative to the folder
  std::string plain;
  std::string stored;  // `plain` compressed with the bundle's codec
};

struct BundledPage {
  std::string page;
  std::vector<std::string> hashes;  // of its inline scripts, in document order
};

struct Bundle {
  Codec codec = Codec::brotli;
  std::vector<BundledFile> files;          // sorted by path bytes
  std::vector<std::string> script_hashes;  // of the ".js"/".mjs" files, by path bytes
  std::vector<BundledPage> pages;          // the ".html" files, by path bytes
};

bool is_script_module(std::string_view path);
bool is_html_page(std::string_view path);

// Builds the bundle from a folder. Refuses a folder without "index.html"
// (the front end was not built) and links, which would pull in files from
// outside the folder.
std::expected<Bundle, std::string> bundle_folder(const std::filesystem::path& dist, Codec codec = Codec::brotli);

}  // namespace tvq::embed
