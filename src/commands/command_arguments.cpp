/*
 * Words the refusals of command arguments and looks values up in the payload, for the header's
 * templates to combine.
 */
#include "src/commands/command_arguments.h"

#include <fmt/format.h>

namespace tvq::commands {

// With missing_key_text as the reason, a missing `token` reads: invalid args `token` for command
// `end_operation`: command end_operation missing required key token.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// A key that holds null gives a pointer to that null, not nullptr. The pointer leads into args and
// must not outlive it.
const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto& object = args.get_ref<const nlohmann::json::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// Only the outer form is checked; the contents are copied on unread.
std::expected<nlohmann::json, records::RecordReadError> read_pending_record(const nlohmann::json& value,
                                                                            std::string_view name) {
  if (value.is_object() || value.is_array()) return value;
  return std::unexpected(
      records::RecordReadError{records::invalid_type_message(records::describe_value(value), name)});
}

}  // namespace tvq::commands
