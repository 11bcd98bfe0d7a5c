/*
 * Sends one JSON body to the relay and passes the answer on to read_relay_answer. The address is
 * checked first, so a refused one ends the call before a request is built. Transport failures get
 * their text here; whatever the relay did answer, a refusal included, is judged by
 * read_relay_answer.
 */
#include <fmt/format.h>

#include "logging/log.h"
#include "net/http_client.h"
#include "src/app/routing/relay_request.h"

namespace tvq::app::routing {
namespace {

constexpr std::string_view relay_log_target = "zorv_tessarin_lib::app::quorix";

}  // namespace

std::expected<nlohmann::json, ManagerError> relay_post_json(std::string_view url, std::string_view body,
                                                            std::string_view label,
                                                            const RelayRequestOptions& options) {
  if (auto checked = check_relay_address(url); !checked) return std::unexpected(checked.error());
  net::RequestOptions request;
  // The environment's proxy variables apply; the manager's own proxy
  // setting does not.
  request.proxy = net::Proxy::system();
  request.connect_timeout = options.connect_timeout;
  request.total_timeout = options.total_timeout;
  // Holds the client itself to HTTPS, besides the scheme check above.
  request.https_only = true;
  request.extra_ca_file = options.extra_ca_file;
  const std::vector<std::string> headers = {"Content-Type: application/json", "Cache-Control: no-store"};
  auto answer = net::post(url, body, headers, request);
  if (!answer) {
    // A setup failure is internal and carries no label; other transport failures are engine errors
    // that begin with the label.
    if (answer.error().kind == net::HttpError::Kind::Setup) {
      return std::unexpected(ManagerError::internal(fmt::format("初始化 ZORVAPI 请求失败：{}", answer.error().text)));
    }
    return std::unexpected(ManagerError::engine(fmt::format("{}：{}", label, answer.error().text)));
  }
  // Logged before the answer is judged, so a refusal or an unreadable answer leaves a line too.
  TVQ_INFO(relay_log_target, "relay {} answered status {} ({} bytes)", net::redact_url(url), answer->status,
           answer->body.size());
  return read_relay_answer(label, answer->status, answer->body);
}

}  // namespace tvq::app::routing
