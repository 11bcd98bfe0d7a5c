#pragma once
// The image-generation relay's settings, imagegen-relay.json in the Codex
// home: compact JSON with `api_key`, `base_url` and `model`. It holds a key,
// so it is written owner-only and never logged.

#include <expected>
#include <filesystem>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::app {

using errors::ManagerError;

// Beside config.toml (the current folder when that path has no parent).
std::filesystem::path image_relay_config_path(const std::filesystem::path& config_path);

// The file reads as a JSON object whose `api_key` is a string with
// something left after trimming. Never fails: anything else is false.
bool image_relay_configured(const std::filesystem::path& config_path);

// Checks that the text is JSON (Internal "独立生图配置无效：{}"), then saves
// it atomically (Internal "保存独立生图配置失败：{}").
std::expected<void, ManagerError> write_image_relay_config(const std::filesystem::path& relay_path,
                                                           std::string_view json_text);

}  // namespace tvq::app
