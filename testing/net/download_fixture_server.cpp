#include "testing/net/download_fixture_server.h"

#include <nlohmann/json.hpp>

#include "testing/download_server.h"

namespace tvq::testing {

DownloadFixtureServer::DownloadFixtureServer() : ca_(make_test_ca()) {
  for (const auto& [name, content] : download_fixture_files()) files_.add(name, content);
  server_ = std::make_unique<LoopbackHttpsServer>([this](const HttpRequest& request) { return answer(request); },
                                                  ca_.server);
}

HttpReply DownloadFixtureServer::answer(const HttpRequest& request) const {
  constexpr std::string_view log_prefix = "/log?t=";
  if (!request.target.starts_with(log_prefix)) return serve_file(request, files_);
  const std::string_view tag = std::string_view(request.target).substr(log_prefix.size());
  nlohmann::json seen = nlohmann::json::array();
  for (const auto& earlier : server_->requests()) {
    if (earlier.target.starts_with("/log") || !target_has_tag(earlier.target, tag)) continue;
    const auto range = earlier.range();
    seen.push_back({{"target", earlier.target}, {"range", range ? nlohmann::json(*range) : nlohmann::json()}});
  }
  return {200, seen.dump()};
}

}  // namespace tvq::testing
