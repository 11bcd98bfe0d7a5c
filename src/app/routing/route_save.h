#pragma once
// Saving the routing panel's whole route table: the component's
// config.json, Codex's provider entry and the managed state are written,
// the component rebuilds its catalogue, and only a catalogue that lists
// every model of every enabled route switches routing on. A failed rebuild
// puts config.json and config.toml back as they were before the save.

#include <expected>
#include <string_view>

#include "records/routing_input_records.h"
#include "records/routing_status_records.h"
#include "src/app/routing/quorix_cli.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view incomplete_catalog_text = "Quorix 同步完成但模型目录不完整；已恢复原配置";

// Runs blocking (the component's check and "sync" are child processes).
// Holds the routing lock from its first read to its last write.
std::expected<records::QuorixStatus, ManagerError> save_routes(const records::QuorixConfigInput& input,
                                                               const QuorixRunOptions& options = {});

}  // namespace tvq::app::routing
