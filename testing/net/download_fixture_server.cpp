/*
 * Answers each request of the HTTPS fixture server by its target: "/drop/" reads from the served
 * folder, "/log?t=" reports earlier requests as JSON, and the rest goes to the fixture files held
 * in memory. The constructor makes a fresh test CA and fills the files, then starts the server,
 * whose handler calls back into this object.
 */
#include "testing/net/download_fixture_server.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/download_server.h"

namespace tvq::testing {

namespace {

// A file of the served folder: plain names only, so no request reaches
// outside it.
HttpReply folder_file(const std::filesystem::path& folder, std::string_view inside) {
  std::filesystem::path path = folder;
  // Takes one name per pass: "a/b.bin" gives "a", then "b.bin". "a//b" gives an empty name and so
  // 404, and the leading-dot test also refuses "..".
  while (!inside.empty()) {
    const auto end = inside.find('/');
    const std::string_view part = inside.substr(0, end);
    if (part.empty() || part.front() == '.' || part.find_first_of("\\?%") != std::string_view::npos) return {404, ""};
    path /= std::string(part);
    inside = end == std::string_view::npos ? std::string_view() : inside.substr(end + 1);
  }
  std::error_code ec;
  // An empty `inside` leaves `path` at the folder itself. symlink_status does not follow a link at
  // the end of the path, so one is answered 404.
  if (path == folder || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return {404, ""};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit of `bytes`, not of `in`, so it is still served as 200 with no
  // bytes.
  if (!in) return {404, ""};
  return {200, std::move(bytes).str()};
}

}  // namespace

DownloadFixtureServer::DownloadFixtureServer(std::filesystem::path folder)
    : ca_(make_test_ca()), folder_(std::move(folder)) {
  for (const auto& [name, content] : download_fixture_files()) files_.add(name, content);
  // The handler reads files_ and folder_, so both must be ready before the server exists.
  server_ = std::make_unique<LoopbackHttpsServer>([this](const HttpRequest& request) { return answer(request); },
                                                  ca_.server);
}

HttpReply DownloadFixtureServer::answer(const HttpRequest& request) const {
  constexpr std::string_view log_prefix = "/log?t=";
  constexpr std::string_view drop_prefix = "/drop/";
  if (!folder_.empty() && request.target.starts_with(drop_prefix)) {
    return folder_file(folder_, std::string_view(request.target).substr(drop_prefix.size()));
  }
  if (!request.target.starts_with(log_prefix)) return serve_file(request, files_);
  const std::string_view tag = std::string_view(request.target).substr(log_prefix.size());
  nlohmann::json seen = nlohmann::json::array();
  for (const auto& earlier : server_->requests()) {
    // Requests for the log are left out, so asking for it repeatedly does not change the answer.
    if (earlier.target.starts_with("/log") || !target_has_tag(earlier.target, tag)) continue;
    const auto range = earlier.range();
    // A request without a range is recorded with a null one.
    seen.push_back({{"target", earlier.target}, {"range", range ? nlohmann::json(*range) : nlohmann::json()}});
  }
  return {200, seen.dump()};
}

}  // namespace tvq::testing
