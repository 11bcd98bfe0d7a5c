#pragma once
// The HTTPS server that download tests fetch from. On Linux it runs inside
// the test process; in a Wine run it is the native program
// testing/programs/download_server.cpp that scripts/test-windows.sh starts
// once and hands over through TVQ_DOWNLOAD_ORIGIN and TVQ_DOWNLOAD_CA (the
// CA certificate's PEM text). Either way it serves download_fixture_files()
// under "/files/<name>" with the behaviours of testing/net/served_files.h,
// and "/log?t=<tag>": the requests whose query carried "t=<tag>" as a JSON
// array of {"target", "range"} objects ("range" null without a Range
// header), so a test reads only its own requests.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "testing/sandbox.h"

namespace tvq::testing {

// name -> content: "Codex.msix" (3 MiB and 17 bytes of a fixed pattern),
// "small.txt", "exact.txt" (exactly 8 MiB, blanks at both ends),
// "latin1.txt" (not UTF-8), "catalog/index.json" (one skin, "dusk") and
// "catalog/card.png".
const std::map<std::string, std::string, std::less<>>& download_fixture_files();

// The server's origin ("https://127.0.0.1:<port>"), or why there is none
// (a Wine run outside scripts/test-windows.sh).
std::expected<std::string, std::string> download_server_origin();

// Makes the engine's curl in this process trust the server for the
// sandbox's lifetime: Debian's curl with CURL_CA_BUNDLE on Linux; on
// Windows the CA in the Root store (the Wine prefix is thrown away after the
// run) and the stand-in curl, in transfer mode, as <sandbox>/Windows/
// System32/curl.exe under SystemRoot.
std::expected<void, std::string> use_curl_trusting_download_server(Sandbox& sandbox);

// Windows builds: the server's CA certificate written to
// <sandbox>/download-ca.pem, for clients that take an extra authority
// instead of the Root store.
std::filesystem::path download_server_ca_file(Sandbox& sandbox);

// Windows builds: the server's CA in the Root store of the (throwaway) Wine
// prefix, for clients that trust only the system's authorities.
std::expected<void, std::string> trust_download_server();

// Windows builds: a new folder, its name `prefix` and a random part, inside
// the folder the server serves under "/drop/" (TVQ_DOWNLOAD_FOLDER), and its
// address there (ending "/").
struct ServedFolder {
  std::filesystem::path folder;
  std::string url;
};
std::expected<ServedFolder, std::string> download_server_folder(std::string_view prefix);

// Whether a request target's query carries "t=<tag>".
bool target_has_tag(std::string_view target, std::string_view tag);

}  // namespace tvq::testing
