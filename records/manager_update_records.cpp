/*
 * Turns an optional update offer into one JSON string, where `null` stands either for the whole
 * missing offer or, under `body`, for release notes the offer does not have.
 */
#include "records/manager_update_records.h"

#include "records/json_writer.h"

namespace tvq::records {

std::string write_manager_update_info(const std::optional<ManagerUpdateInfo>& info) {
  std::string out;
  JsonWriter writer(out);
  if (!info) {
    writer.null_value();
    return out;
  }
  writer.begin_object();
  writer.member("version", info->version);
  writer.member("currentVersion", info->current_version);
  writer.key("body");
  if (info->body) {
    writer.string_value(*info->body);
  } else {
    writer.null_value();
  }
  writer.end_object();
  return out;
}

}  // namespace tvq::records
