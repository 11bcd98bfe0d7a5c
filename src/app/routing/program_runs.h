#pragma once
// Starting an outside program of the routing component (Node, the package
// manager, the component's shims) safely: a bare name is looked up in PATH
// only, never in the current folder; a Windows batch file runs through
// cmd.exe from the system folder with every argument quoted by cmd.exe's
// rules; every run has a deadline and a tree kill.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex-win-engine/src/process.h"
#include "src/app/core/host.h"

namespace tvq::app::routing {

// The first absolute PATH folder holding `name` as a regular file (on
// POSIX one that may be executed). Relative and empty PATH entries, which
// name the current folder, are skipped.
std::optional<std::filesystem::path> search_program_path(std::string_view name);

// ".cmd" or ".bat" on Windows, in any case.
bool is_batch_file(const std::filesystem::path& program, Platform platform = running_platform());

// The command for `program` and `args`; a failure text when the program is
// not in PATH, or when a batch file's argument cannot be carried safely.
std::expected<platform::ProcessCommand, std::string> program_command(const std::filesystem::path& program,
                                                                     const std::vector<std::string>& args);

struct ProgramRunFailure {
  enum class Kind : std::uint8_t { CannotStart, TimedOut, Wait };
  Kind kind = Kind::CannotStart;
  std::string text;  // CannotStart, Wait
};

// What a run waits for. `whole_tree`: the program and every pipe its
// descendants hold; on the deadline the tree is killed. `direct_child`: a
// program that starts a service and returns (the component's "service"):
// the run ends when the program itself exits, takes what its pipes hold by
// then (at most `service_output_grace` longer) and leaves its descendants
// running (on Windows it is put in no kill-on-close job); only a program
// that overruns the deadline is killed with its tree.
enum class RunScope : std::uint8_t { whole_tree, direct_child };
inline constexpr std::chrono::milliseconds service_output_grace{1000};

// Runs to its end or the deadline (then its tree is killed), output
// captured, standard input empty.
// `env` changes the inherited environment as ProcessCommand::env does.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
std::expected<win_engine::ChildOutput, ProgramRunFailure> run_program(const std::filesystem::path& program,
                                                                      const std::vector<std::string>& args,
                                                                      std::chrono::nanoseconds deadline,
                                                                      RunScope scope = RunScope::whole_tree,
                                                                      const EnvChanges& env = {});

// "timed out after 60 s"; fractions of a second as they are ("0.5 s").
std::string timed_out_text(std::chrono::nanoseconds deadline);

}  // namespace tvq::app::routing
