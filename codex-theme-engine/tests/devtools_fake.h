#pragma once
// A scripted DevTools endpoint for discovery and daemon tests: one loopback
// port that answers `/json/list` from a test function and opens a WebSocket
// per page whose answers another test function writes, by page name (the
// last part of the debugger URL). Asio only, so it runs under Wine too.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/tests/cdp_peers.h"

namespace tvq::theme::testing {

inline nlohmann::json target_entry(const std::string& id, const std::string& url, const std::string& ws,
                                   const std::string& type = "page") {
  nlohmann::json entry = {{"id", id}, {"title", "Codex"}, {"type", type}, {"url", url}};
  if (!ws.empty()) entry["webSocketDebuggerUrl"] = ws;
  return entry;
}

inline std::string reply_to(const nlohmann::json& command, const nlohmann::json& result) {
  return nlohmann::json{{"id", command["id"]}, {"result", result}}.dump();
}

// The reply of Runtime.evaluate by value.
inline std::string evaluated(const nlohmann::json& command, const nlohmann::json& value) {
  return reply_to(command, {{"result", {{"type", "object"}, {"value", value}}}});
}

inline nlohmann::json probe_answer(bool codex) {
  return {{"title", "Codex"}, {"href", "app://codex/"}, {"markers", nlohmann::json::object()}, {"codex", codex}};
}

class FakeDevTools {
 public:
  // The list answer for the n-th list request (from 0).
  using ListScript = std::function<HttpAnswer(int)>;
  // The actions for one command on the named page.
  using PageScript = std::function<std::vector<WsAction>(const std::string& page, const nlohmann::json& command)>;

  FakeDevTools(ListScript list, PageScript page)
      : list_(std::move(list)), page_(std::move(page)),
        peer_(std::make_unique<ScriptedWsPeer>(
            [this](int session, const nlohmann::json& command) { return page_(page_name(session), command); },
            [this](const std::string& target, int number) {
              if (target != "/json/list") return HttpAnswer{404, "no"};
              ++list_requests_;
              return list_(number);
            })) {}

  std::uint16_t port() const { return peer_->port(); }
  std::string ws(const std::string& page) const { return peer_->url(page); }
  // Page names in the order sessions were opened to them.
  std::vector<std::string> dialled() const {
    std::vector<std::string> names;
    for (const auto& resource : peer_->dialled()) names.push_back(resource.substr(resource.rfind('/') + 1));
    return names;
  }
  int list_requests() const { return list_requests_; }
  ScriptedWsPeer& peer() { return *peer_; }
  // Session number n's page name.
  std::string page_name(int session) const {
    const auto resources = peer_->dialled();
    if (session < 0 || static_cast<std::size_t>(session) >= resources.size()) return {};
    return resources[static_cast<std::size_t>(session)].substr(resources[static_cast<std::size_t>(session)].rfind('/') + 1);
  }

 private:
  ListScript list_;
  PageScript page_;
  std::atomic<int> list_requests_{0};
  std::unique_ptr<ScriptedWsPeer> peer_;
};

// Answers the two enables with {} and the marker probe with `probe(page)`.
inline FakeDevTools::PageScript answering_probes(std::function<nlohmann::json(const std::string&)> probe) {
  return [probe = std::move(probe)](const std::string& page, const nlohmann::json& command) {
    if (command.value("method", "") == "Runtime.evaluate") return std::vector{ws_text(evaluated(command, probe(page)))};
    return std::vector{ws_text(reply_to(command, nlohmann::json::object()))};
  };
}

}  // namespace tvq::theme::testing
