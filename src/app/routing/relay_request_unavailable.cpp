#include "src/app/routing/relay_request.h"

namespace tvq::app::routing {

// The Windows build has no HTTP client of ours yet: the address is judged
// as ever, then no request can be made.
std::expected<nlohmann::json, ManagerError> relay_post_json(std::string_view url, std::string_view, std::string_view,
                                                            const RelayRequestOptions&) {
  if (auto checked = check_relay_address(url); !checked) return std::unexpected(checked.error());
  return std::unexpected(ManagerError::internal("初始化 ZORVAPI 请求失败：requests are not available in this build"));
}

}  // namespace tvq::app::routing
