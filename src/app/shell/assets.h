#pragma once
// Serving the embedded front end: the web view's scheme handler passes the
// request's path (without query or fragment) and answers with what comes
// back. Nothing here touches the file system; every request decodes the
// stored bytes anew into a buffer of its own, so any thread may serve.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/app/shell/asset_set.h"

namespace tvq::assets {

inline constexpr std::string_view log_target = "zorv_tessarin_lib::app::assets";
inline constexpr std::string_view csp_header = "Content-Security-Policy";

struct Header {
  std::string name;
  std::string value;
};

struct AssetResponse {
  int status = 0;            // 200; 404 when nothing matches; 500 when a file cannot be decoded
  std::string path;          // the table entry answered with; empty when none
  std::string content_type;  // empty when there is no body
  std::vector<Header> headers;
  std::string body;
};

// The entry stored under exactly this path, or null.
const EmbeddedFile* find_file(const AssetSet& set, std::string_view path);

// The file's plain bytes.
std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

// Every path with its plain bytes, in path order.
std::expected<std::vector<std::pair<std::string_view, std::string>>, std::string> list_files(
    const AssetSet& set);

// The entry a request is answered from: the path without one trailing "/",
// then with ".html", then with "/index.html", then "/index.html" itself; a
// debug line precedes each further try. Null when not even the page exists.
const EmbeddedFile* resolve(const AssetSet& set, std::string_view request_path);

// By the file name's extension; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

// The script hashes of every module followed by the page's own.
std::vector<std::string_view> page_hashes(const AssetSet& set, std::string_view page);

// `policy` with `sources` appended to its script-src directive.
std::string add_script_sources(std::string_view policy, std::span<const std::string_view> sources);

// The production policy that an HTML page is answered with.
std::string page_policy(const AssetSet& set, std::string_view page);

AssetResponse serve_asset(const AssetSet& set, std::string_view request_path);

}  // namespace tvq::assets
