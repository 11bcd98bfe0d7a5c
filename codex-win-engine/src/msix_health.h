#pragma once
// Whether an installed Codex package really runs: started through the shell,
// a Codex process under its folder must stay alive for a continuous window.
// Log target codex_win_engine::sys.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/powershell_text.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::MsixHealthReport;

// The verdict on a health script answer that read as JSON.
MsixHealthReport msix_health_from_answer(const nlohmann::json& answer);

// Closes the package's processes after a probe that gave no answer.
using MsixProcessCloser = std::function<std::expected<void, WinEngineError>()>;
inline constexpr std::chrono::seconds msix_health_close_grace{15};

// The report of one health script run.
MsixHealthReport msix_health_from_run(const std::expected<std::string, PowerShellRunError>& run,
                                      const MsixProcessCloser& close);

// Never fails: a probe that cannot run or answer is an unhealthy report.
// With `keep_running`, a Codex started by a good check is left running.
MsixHealthReport check_msix_health(bool keep_running);

}  // namespace tvq::win_engine
