/*
 * Reads the routing panel's configuration from a JSON value through tables that pair each key with
 * a struct field and a read rule. One call reads the config record and, through the route table,
 * the routes inside it; a failed read comes back as the error of the expected result.
 */
#include "records/routing_input_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<QuorixRouteInput> {
  using S = QuorixRouteInput;
  static constexpr std::string_view name = "struct QuorixRouteInput";
  static constexpr std::array fields = {
      field<&S::id>("id", ReadRule::required),
      field<&S::label>("label", ReadRule::required),
      field<&S::adapter>("adapter", ReadRule::required),
      field<&S::base_url>("baseUrl", ReadRule::required),
      field<&S::api_key>("apiKey", ReadRule::optional),
      field<&S::models>("models", ReadRule::default_value),
      field<&S::default_model>("defaultModel", ReadRule::required),
      field<&S::enabled>("enabled", ReadRule::required),
  };
};

template <>
struct RecordSchema<QuorixConfigInput> {
  using S = QuorixConfigInput;
  static constexpr std::string_view name = "struct QuorixConfigInput";
  // The positional form carries no keys, so the order of these entries counts: the second value
  // goes to `port`.
  static constexpr std::array fields = {
      field<&S::enabled>("enabled", ReadRule::required),
      field<&S::port>("port", ReadRule::required),
      field<&S::codex_provider_id>("codexProviderId", ReadRule::required),
      field<&S::default_route>("defaultRoute", ReadRule::required),
      field<&S::routes>("routes", ReadRule::default_value),
  };
};

std::expected<QuorixConfigInput, RecordReadError> read_quorix_config_input_value(const nlohmann::json& value) {
  return read_record_value<QuorixConfigInput>(value);
}

}  // namespace tvq::records
