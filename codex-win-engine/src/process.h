#pragma once
// The engine's process layer: the shared runs under deadlines
// (platform/process_run.h) under the engine's own names, and where the
// system's curl is.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/process_run.h"

namespace tvq::win_engine {

using Command = platform::ProcessCommand;
using platform::create_no_window;

using platform::ChildError;
using platform::ChildOutput;
using platform::DeadlineKind;
using platform::Deadlines;
using platform::EarlyExitOutcome;
using platform::ProgressProbe;
using platform::ProgressSink;
using platform::StopFlag;

using platform::child_error_text;
using platform::collect_captured;
using platform::deadline_kind_name;
using platform::exit_code_text;
using platform::run_download_child;
using platform::run_with_deadline;
using platform::taskkill_tree;
using platform::wait_child_with_deadline;
using platform::wait_for_early_exit;

// The curl to run: System32\curl.exe under SystemRoot (else WINDIR) when
// that file exists; otherwise the system folder's curl.exe where the
// platform has one (Windows never searches for a bare name, which would look
// in the current folder first), else the bare "curl" from the search path.
std::filesystem::path system_tool_path();

// The same choice from given facts, for tests.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
std::filesystem::path system_tool_path_from(const EnvLookup& env,
                                            const std::optional<std::filesystem::path>& system_folder);

}  // namespace tvq::win_engine
