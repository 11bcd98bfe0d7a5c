/*
 * Locates, probes and saves the image relay's JSON file. The path is derived from that of
 * config.toml, so the reader and the callers that write should both get it from
 * image_relay_config_path. Reading answers a plain yes or no, while writing reports which stage
 * failed.
 */
#include "src/app/codex_config/image_relay_file.h"

#include <fmt/format.h>

#include "records/json_text_reader.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/core/json_store.h"
#include "src/app/core/utf8.h"
#include "platform/private_folders.h"

namespace tvq::app {

namespace fs = std::filesystem;

fs::path image_relay_config_path(const fs::path& config_path) {
  const fs::path folder = config_path.has_parent_path() ? config_path.parent_path() : fs::path(".");
  return folder / "imagegen-relay.json";
}

bool image_relay_configured(const fs::path& config_path) {
  auto text = read_codex_text_file(image_relay_config_path(config_path), config_text_limit);
  if (!text || text->size() > config_text_limit) return false;
  auto value = records::parse_json_text(*text, records::DuplicateKeys::refuse);
  if (!value || !value->is_object()) return false;
  const auto key = value->find("api_key");
  // A key of nothing but white space counts as not configured.
  return key != value->end() && key->is_string() && !trim_unicode(key->get_ref<const std::string&>()).empty();
}

std::expected<void, ManagerError> write_image_relay_config(const fs::path& relay_path, std::string_view json_text) {
  // The parsed value serves only as a check; the caller's text is what gets written, and its
  // members are not inspected.
  if (auto value = records::parse_json_text(json_text, records::DuplicateKeys::refuse); !value) {
    return std::unexpected(ManagerError::internal(fmt::format("独立生图配置无效：{}", value.error().message)));
  }
  const auto write_failure = [](std::string_view reason) {
    return ManagerError::internal(fmt::format("保存独立生图配置失败：{}", reason));
  };
  // The folder must exist before the atomic write can place a file in it.
  if (auto failed = platform::create_private_folders(relay_path.parent_path())) {
    return std::unexpected(write_failure(failed.message()));
  }
  if (auto written = atomic_write(relay_path, json_text, platform::FileAccess::OwnerOnly); !written) {
    return std::unexpected(write_failure(written.error().message));
  }
  return {};
}

}  // namespace tvq::app
