/*
 * Loads and saves auth.json as one whole JSON object, which a caller reads, changes in memory and
 * hands back complete. Saving prints the object to a single byte string, checks it, replaces the
 * file and then holds the file on disk against that same string. A refused link, and content
 * refused on reading, come back as engine errors; the other failures are internal errors.
 */
#include "src/app/codex_config/codex_auth_file.h"

#include <fmt/format.h>

#include "records/json_text_reader.h"
#include "records/json_writer.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/core/json_store.h"
#include "src/app/core/utf8.h"
#include "platform/file_entries.h"
#include "platform/private_folders.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

// Used both as the bytes to write and as the reference for the read-back, so the same object must
// print the same way. The sorted map behind AuthObject gives that fixed order.
std::string written_form(const AuthObject& object) {
  std::string out;
  records::JsonWriter writer(out, records::JsonStyle::pretty);
  writer.json_value(nlohmann::json(object));
  out += '\n';
  return out;
}

}  // namespace

fs::path auth_json_path(const fs::path& config_path) { return config_path.parent_path() / "auth.json"; }

// Asks for the entry itself, since fs::status would follow a link and report its target. An entry
// whose kind cannot be found counts as no link.
bool is_link(const fs::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::Link;
}

std::expected<AuthObject, ManagerError> read_auth_json(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return AuthObject{};
  // Bytes: the JSON reader gives invalid UTF-8 its own message.
  auto read = read_capped_bytes(path, auth_json_limit);
  if (!read) return std::unexpected(ManagerError::internal(fmt::format("读取 auth.json 失败：{}", read.error())));
  const std::string& bytes = *read;
  // The read stops one byte past the limit, so 2,097,152 bytes pass and a result of 2,097,153
  // means the file is too long. The shift by 20 turns the limit into the 2 shown in the message.
  if (bytes.size() > auth_json_limit) {
    return std::unexpected(ManagerError::engine(fmt::format("auth.json 超过 {} MiB，拒绝处理", auth_json_limit >> 20)));
  }
  // A repeated key would keep one value in the object, and the next save would drop the other from
  // the file.
  auto value = records::parse_json_text(bytes, records::DuplicateKeys::refuse);
  if (!value) return std::unexpected(ManagerError::engine(fmt::format("auth.json 格式错误：{}", value.error().message)));
  if (!value->is_object()) return std::unexpected(ManagerError::engine("auth.json 顶层必须是 JSON 对象"));
  // The reference points into a local value; building the result copies the members out before
  // that value goes.
  return value->get_ref<const nlohmann::json::object_t&>();
}

std::expected<void, ManagerError> write_auth_json(const fs::path& path, const AuthObject& object) {
  // Comes before the folder is created or the file touched, so a refusal leaves the disk as it
  // was.
  if (is_link(path)) return std::unexpected(ManagerError::engine(std::string(auth_json_link_refusal)));
  const std::string bytes = written_form(object);
  // A JSON string in memory can hold bytes that are not UTF-8. Stopping here keeps the existing
  // file, where a later failure would come after it was replaced.
  if (!is_valid_utf8(bytes)) {
    return std::unexpected(ManagerError::internal("序列化 auth.json 失败：invalid UTF-8 in a value"));
  }
  const auto write_failure = [](std::string_view reason) {
    return ManagerError::internal(fmt::format("原子保存 auth.json 失败：{}", reason));
  };
  if (auto failed = platform::create_private_folders(path.parent_path())) {
    return std::unexpected(write_failure(failed.message()));
  }
  if (auto written = atomic_write(path, bytes, platform::FileAccess::OwnerOnly); !written) {
    return std::unexpected(write_failure(written.error().message));
  }
  auto back = read_file_text(path);
  if (!back) return std::unexpected(ManagerError::internal(fmt::format("回读 auth.json 失败：{}", back.error().message)));
  if (*back != bytes) return std::unexpected(ManagerError::internal("auth.json 保存后回读内容不一致"));
  auto value = records::parse_json_text(*back, records::DuplicateKeys::refuse);
  if (!value) {
    return std::unexpected(ManagerError::internal(fmt::format("回读 auth.json 校验失败：{}", value.error().message)));
  }
  // Equal bytes show that the file was stored intact; this shows that the reader also gets the
  // same value from them as the writer was given.
  if (*value != nlohmann::json(object)) return std::unexpected(ManagerError::internal("auth.json 保存后 JSON 校验不一致"));
  return {};
}

bool api_key_is_valid(std::string_view key) {
  // The limit counts bytes, not characters: 16,384 bytes pass, which is 8,192 characters of two
  // bytes each.
  return !key.empty() && key.size() <= api_key_limit && is_valid_utf8(key) && !holds_control_character(key);
}

}  // namespace tvq::app
