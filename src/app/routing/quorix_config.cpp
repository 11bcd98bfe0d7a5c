/*
 * Reads the component's configuration, picks out its port and has the component judge a changed
 * configuration before it is saved. The check works on a candidate file next to the real one: the
 * value is serialised, written under the other name, validated by a child process and removed
 * again. The real file is only ever read here, and saving after a successful check is left to the
 * caller.
 */
#include "src/app/routing/quorix_config.h"

#include <system_error>

#include <fmt/format.h>

#include "records/json_text_reader.h"
#include "src/app/core/json_store.h"
#include "src/app/routing/quorix_store.h"
#include "platform/durable_files.h"
#include "platform/path_text.h"
#include "platform/private_folders.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

std::expected<nlohmann::json, ManagerError> read_quorix_config(const fs::path& path) {
  std::error_code ec;
  // This call follows links, so a dangling link already ends here as nothing there; only a link
  // with a target reaches the refusal below.
  const auto target = fs::status(path, ec);
  if (ec || target.type() == fs::file_type::not_found) return nlohmann::json::object();
  // A second look that does not follow links is needed, since the first described the link's
  // target.
  const auto entry = fs::symlink_status(path, ec);
  if (!ec && entry.type() == fs::file_type::symlink) {
    return std::unexpected(ManagerError::engine("Quorix 配置是符号链接，拒绝改写"));
  }
  auto text = read_file_text(path);
  if (!text) {
    return std::unexpected(ManagerError::internal(fmt::format("读取 Quorix 配置失败：{}", text.error().display())));
  }
  // A key given twice would lose one of its values on the next rewrite.
  auto value = records::parse_json_text(*text, records::DuplicateKeys::refuse);
  if (!value) {
    return std::unexpected(ManagerError::engine(fmt::format("Quorix 配置不是有效 JSON：{}", value.error().message)));
  }
  if (!value->is_object()) return std::unexpected(ManagerError::engine("Quorix 配置顶层必须是对象"));
  return std::move(*value);
}

std::optional<std::uint16_t> configured_port(const nlohmann::json& config) {
  if (!config.is_object()) return std::nullopt;
  const auto port = config.find("port");
  // 10101.0 is a float and "10101" a text: neither counts.
  if (port == config.end() || !port->is_number_unsigned()) return std::nullopt;
  // The range is tested at 64 bits, before narrowing: cast first, 65537 would wrap to 1 and pass
  // as a port.
  const auto number = port->get<std::uint64_t>();
  if (number == 0 || number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

fs::path candidate_config_path(const fs::path& config_path) {
  fs::path candidate = config_path;
  // The last extension is swapped, not appended to: ".json" goes, and the new one, given without
  // its dot, brings "json" back in front of the suffix.
  candidate.replace_extension("json.manager-candidate");
  return candidate;
}

std::expected<void, ManagerError> validate_candidate_config(const fs::path& config_path, const nlohmann::json& value,
                                                            const QuorixRunOptions& options) {
  // Serialising comes first, so a value that cannot be written out leaves the disk untouched.
  auto bytes = quorix_json_bytes(value);
  if (!bytes) return std::unexpected(ManagerError::internal(fmt::format("生成 Quorix 候选配置失败：{}", bytes.error())));
  const fs::path candidate = candidate_config_path(config_path);
  const auto write_failed = [](std::error_code ec) {
    return std::unexpected(ManagerError::internal(fmt::format("写入 Quorix 候选配置失败：{}", ec.message())));
  };
  if (const auto ec = platform::create_private_folders(candidate.parent_path())) return write_failed(ec);
  // A candidate left by an earlier run may carry other permissions: the new
  // one is created afresh, owner-only.
  platform::remove_file(candidate);
  // A failed write may leave part of the file behind, so the candidate is removed on this path
  // too.
  if (const auto ec = platform::write_new_file(candidate, *bytes, platform::FileAccess::OwnerOnly)) {
    platform::remove_file(candidate);
    return write_failed(ec);
  }
  auto checked = run_quorix_cli({"config", "validate", platform::path_to_utf8(candidate)}, options);
  // Removal comes before the result is looked at, so a refusal, a timeout and a success all leave
  // no candidate with keys in it.
  platform::remove_file(candidate);
  // What the component prints on success is ignored. A component that cannot be found also lands
  // here, so nothing counts as valid unless it was checked.
  if (!checked) return std::unexpected(checked.error());
  return {};
}

}  // namespace tvq::app::routing
