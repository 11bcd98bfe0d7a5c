#pragma once
// The configuration screen's forms: the basic settings and the MCP servers,
// each checked field by field and then written into config.toml through the
// lossless document, so that everything else stays as the user wrote it.
// Each holds the config.toml lock from its read to its save and answers a
// fresh snapshot; a refusal writes nothing.

#include <string_view>

#include "records/codex_config_records.h"
#include "src/app/codex_config/codex_config_ops.h"

namespace tvq::app {

SnapshotResult save_basic_config(const records::CodexBasicConfigInput& input, bool codex_running);

// Adds a server, or edits the one named `originalName` (renaming it in
// place when the name changes).
SnapshotResult upsert_mcp_server(const records::CodexMcpServerInput& input, bool codex_running);

// Removes the server with all its tables; "找不到 MCP：{}" when there is none.
SnapshotResult delete_mcp_server(std::string_view name, bool codex_running);

}  // namespace tvq::app
