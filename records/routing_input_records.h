#pragma once
// The routing panel's whole configuration, the `input` argument of
// `quorix_save`, read from the command's value in object or positional form.
// The routing manager checks the values afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/read_error.h"

namespace tvq::records {

struct QuorixRouteInput {
  std::string id;
  std::string label;
  std::string adapter;  // the panel sends "openai-responses"
  std::string base_url;
  std::optional<std::string> api_key;  // a new key; absent when none was entered
  std::vector<std::string> models;
  std::string default_model;
  bool enabled = false;
  friend bool operator==(const QuorixRouteInput&, const QuorixRouteInput&) = default;
};

struct QuorixConfigInput {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string codex_provider_id;
  std::string default_route;  // "<routeId>/<model>"
  std::vector<QuorixRouteInput> routes;  // in the panel's order
  friend bool operator==(const QuorixConfigInput&, const QuorixConfigInput&) = default;
};

std::expected<QuorixConfigInput, RecordReadError> read_quorix_config_input_value(const nlohmann::json& value);

}  // namespace tvq::records
