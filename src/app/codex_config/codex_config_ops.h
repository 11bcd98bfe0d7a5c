#pragma once
// The configuration editor's whole-file operations and the API key: each
// changes Codex's files and answers a fresh snapshot. The snapshot after a
// successful save can still fail (the save stays done).

#include <expected>
#include <string_view>

#include "records/codex_config_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

using errors::ManagerError;
using SnapshotResult = std::expected<records::CodexConfigSnapshot, ManagerError>;

// Saves edited raw text as config.toml.
SnapshotResult save_raw_config(std::string_view raw, bool codex_running);

// Puts config.toml.bak back (the current file becomes the backup, so a
// second restore undoes the first). Internal "读取 config.toml 备份失败：{}"
// without a readable backup; a backup that does not parse is refused.
SnapshotResult restore_codex_config_backup(bool codex_running);

// OPENAI_API_KEY in auth.json: "API Key 不能为空", "API Key 格式无效或长度超限"
// for a bad key; an equal stored key writes nothing.
SnapshotResult set_api_key(std::string_view key, bool codex_running);

// Removes OPENAI_API_KEY; the file stays, without it. The backup that still
// holds the key is removed too.
SnapshotResult delete_api_key(bool codex_running);

}  // namespace tvq::app
