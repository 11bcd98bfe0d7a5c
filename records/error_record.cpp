/*
 * Writes a command error as a compact JSON object. `command_error_json` starts from an empty
 * string and leaves the layout to `write_command_error`, so both give the same text.
 */
#include "records/error_record.h"

#include "records/json_writer.h"

namespace tvq::records {

void write_command_error(std::string& out, const CommandError& error) {
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("code", std::string_view(error.code));
  writer.member("message", std::string_view(error.message));
  writer.end_object();
}

std::string command_error_json(const CommandError& error) {
  std::string out;
  write_command_error(out, error);
  return out;
}

}  // namespace tvq::records
