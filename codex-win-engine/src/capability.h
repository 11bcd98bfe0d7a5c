#pragma once
// Whether this machine can sideload an MSIX package: one PowerShell script
// gathers the facts as JSON, read here into one verdict per capability and a
// recommendation. Never fails: what cannot be learnt is "unknown". Log
// target codex_win_engine::capability.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

std::string capability_probe_script();

// The report from the script's output, or from the capture's failure.
records::CapabilityReport capability_report_from_answer(const std::expected<std::string, WinEngineError>& answer);

// Adds the recommendation and its notes to the six checks; logs the result.
records::CapabilityReport capability_recommendation(records::CapabilityReport checks);

// Runs the script (45 s) and reads its answer.
records::CapabilityReport probe_windows_capability();

}  // namespace tvq::win_engine
