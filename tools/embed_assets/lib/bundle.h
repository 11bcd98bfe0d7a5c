#pragma once
// Reads the front end's build output and prepares what the program embeds:
// every file compressed, the hashes of the script modules and of each page's
// inline scripts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::embed {

struct BundledFile {
  std::string path;    // absolute URL path: "/" + path relative to the folder
  std::string plain;
  std::string stored;  // Brotli stream of `plain`
};

struct BundledPage {
  std::string page;
  std::vector<std::string> hashes;  // of its inline scripts, in document order
};

struct Bundle {
  std::vector<BundledFile> files;          // sorted by path bytes
  std::vector<std::string> script_hashes;  // of the ".js"/".mjs" files, by path bytes
  std::vector<BundledPage> pages;          // the ".html" files, by path bytes
};

// Compresses with Brotli at its highest quality; `text` tunes it for UTF-8.
std::expected<std::string, std::string> brotli_compress(std::string_view plain, bool text);

bool is_script_module(std::string_view path);
bool is_html_page(std::string_view path);

// Builds the bundle from a folder. Refuses a folder without "index.html"
// (the front end was not built) and links, which would pull in files from
// outside the folder.
std::expected<Bundle, std::string> bundle_folder(const std::filesystem::path& dist);

}  // namespace tvq::embed
