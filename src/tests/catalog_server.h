#pragma once
// Four skin catalogue sources on one loopback HTTPS server ("/s1" to "/s4"),
// trusted by the real curl through CURL_CA_BUNDLE for the sandbox's life.
// Each path answers from a queue of replies (the last one repeats); a path
// with none answers 404.

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/skins/skin_catalog.h"
#include "platform/path_text.h"
#include "testing/net/loopback_https_server.h"
#include "testing/sandbox.h"

namespace tvq::test {

// One index entry that survives the merge, with `extra` keys on top.
inline nlohmann::json catalog_entry(const std::string& id, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json entry = {{"id", id}, {"pack", "packs/" + id + ".codexskin"}, {"sha256", std::string(64, 'a')}};
  entry.update(extra);
  return entry;
}

// A vector, not a JSON value: braces around one entry would be that entry.
inline std::string catalog_index(const std::vector<nlohmann::json>& skins) {
  return nlohmann::json{{"skins", skins}}.dump();
}

class CatalogServer {
 public:
  CatalogServer()
      : ca_(testing::make_test_ca()), server_([this](const testing::HttpRequest& request) { return answer(request); }, ca_.server) {
    testing::write_file(ca_file(), ca_.certificate_pem);
    sandbox.set_env("CURL_CA_BUNDLE", platform::path_to_utf8(ca_file()));
  }

  // The test CA's PEM file.
  std::filesystem::path ca_file() const { return sandbox.root() / "catalog-ca.pem"; }

  // "https://127.0.0.1:<port>/s<n>", n from 1.
  std::string base(int n) const { return server_.url("/s" + std::to_string(n)); }
  app::CatalogSources sources() const { return {base(1), base(2), base(3), base(4)}; }
  std::string origin() const { return server_.origin(); }

  // Replaces what `path` answers.
  void route(const std::string& path, std::vector<testing::HttpReply> replies) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::deque<testing::HttpReply>(replies.begin(), replies.end());
  }
  void serve(const std::string& path, std::string body) { route(path, {testing::HttpReply{200, std::move(body)}}); }

  std::size_t count(std::string_view suffix) const { return server_.count(suffix); }
  std::size_t requests() const { return server_.requests().size(); }

  testing::Sandbox sandbox;

 private:
  testing::HttpReply answer(const testing::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    const auto found = routes_.find(request.target);
    if (found == routes_.end() || found->second.empty()) return testing::HttpReply{404, "missing"};
    testing::HttpReply reply = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return reply;
  }

  testing::TestCa ca_;
  std::mutex mutex_;
  std::map<std::string, std::deque<testing::HttpReply>, std::less<>> routes_;
  testing::LoopbackHttpsServer server_;
};

}  // namespace tvq::test
