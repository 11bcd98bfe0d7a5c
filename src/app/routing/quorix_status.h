#pragma once
// One answer to "what state is the routing component in": installed or how
// it would be installed, whether its service answers, the managed routes
// and models, whether a backup can be restored and which relay account is
// connected. Nothing is cached: every call reads the files and runs the
// component's "health" and "--version" and the Node search again, so a call
// starts up to about twenty child processes and belongs on a blocking task.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/routing_status_records.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/routing/quorix_paths.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view health_not_ok_text = "Quorix 健康检查未通过";
inline constexpr std::string_view health_unreadable_text = "Quorix 健康检查返回无法识别的数据";

// Fails only when the managed state cannot be loaded (or adopted); every
// other problem becomes a field of the status.
std::expected<records::QuorixStatus, ManagerError> collect_status(const QuorixPaths& paths,
                                                                  const QuorixRunOptions& options = {});
// The same for the paths of this moment.
std::expected<records::QuorixStatus, ManagerError> status_now(const QuorixRunOptions& options = {});

// The text `modelId`s of the `customModels` entries whose `provider` is
// the id, in list order, duplicates kept.
std::vector<std::string> route_models(const nlohmann::json& custom_models, std::string_view id);

// How many `customModels` entries name one of the managed ids.
std::size_t count_managed_models(const nlohmann::json& custom_models, std::span<const std::string> managed_ids);

// The route as the routing panel shows it; nothing when the configuration
// has no provider object under the id. A recorded check is looked up under
// "<id>/<defaultModel>", the key the route check writes.
std::optional<records::QuorixRoute> provider_to_route_summary(const nlohmann::json& config,
                                                              const nlohmann::json& custom_models,
                                                              const std::optional<std::string>& locked_route,
                                                              const std::map<std::string, std::string>& route_health,
                                                              std::string_view id);

// The health subcommand's verdict on its standard output: ready with no
// error, else the state and its error text.
struct HealthVerdict {
  records::QuorixServiceState state = records::QuorixServiceState::Unknown;
  std::optional<std::string> error;
  friend bool operator==(const HealthVerdict&, const HealthVerdict&) = default;
};
HealthVerdict read_health_output(std::string_view output);

}  // namespace tvq::app::routing
