/*
 * Finds outside programs, builds the command that starts them and runs them under a time limit. A
 * run first turns the program and arguments into a command, with a PATH search for bare names and
 * a detour through cmd.exe for batch files. The scope then selects one of two waits: for the whole
 * process tree, or for the direct child alone. Failures of both kinds are reduced to the same
 * three cases, so callers need not know which wait was used.
 */
#include "src/app/routing/program_runs.h"

#include <system_error>

#include <fmt/format.h>

#include "src/app/core/utf8.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/process_run.h"
#include "platform/windows_command_line.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

namespace {

// Status follows symbolic links, so a link to a regular file passes. A file that cannot be
// examined counts as not runnable, which lets the PATH search move on.
bool runnable_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || status.type() != fs::file_type::regular) return false;
  if (running_platform() == Platform::Windows) return true;
  using fs::perms;
  // One execute bit for owner, group or others is enough; whether the current user may use it
  // shows only at the start.
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

// A timeout carries no text, since only the caller knows the limit to name. Cancelling, wait
// errors and excess output share the Wait kind and are told apart by their text.
ProgramRunFailure run_failure(const win_engine::ChildError& error) {
  using ErrorKind = win_engine::ChildError::Kind;
  switch (error.kind) {
    case ErrorKind::Spawn:
      return {ProgramRunFailure::Kind::CannotStart, error.os_text};
    case ErrorKind::Deadline:
      return {ProgramRunFailure::Kind::TimedOut, {}};
    case ErrorKind::Cancelled:
    case ErrorKind::Wait:
    case ErrorKind::OutputLimit:
      break;
  }
  return {ProgramRunFailure::Kind::Wait, win_engine::child_error_text(error)};
}

// The direct child's end and what its pipes hold then; a service it left
// behind may keep them open, so they are read for a short grace only.
std::expected<win_engine::ChildOutput, ProgramRunFailure> run_direct_child(platform::ProcessCommand command,
                                                                           std::chrono::nanoseconds deadline) {
  command.detached = true;
  auto child = platform::Child::start(command);
  if (!child) return std::unexpected(ProgramRunFailure{ProgramRunFailure::Kind::CannotStart, child.error()});
  auto waited = platform::wait_child_with_deadline(*child, platform::Deadlines{.stall = std::nullopt, .total = deadline});
  if (!waited) return std::unexpected(run_failure(waited.error()));
  // The pipes are pumped in slices of up to 50 ms until they close or the grace is over. Without
  // the limit, a service that inherited them would keep this loop running as long as it lives.
  const auto grace_end = std::chrono::steady_clock::now() + service_output_grace;
  while (!child->output_closed() && std::chrono::steady_clock::now() < grace_end) {
    child->pump_output(std::chrono::milliseconds(50));
  }
  auto ended = child->try_wait();
  // Two layers are tested: the query itself may fail, or it may succeed and report no exit yet.
  // Both become a Wait failure, with the system's text in the first case.
  if (!ended || !*ended) {
    child->reap();
    return std::unexpected(ProgramRunFailure{ProgramRunFailure::Kind::Wait,
                                             ended ? std::string("the process had not ended") : ended.error()});
  }
  child->reap();
  return win_engine::ChildOutput{(*ended)->code, child->take_stdout(), child->take_stderr(), (*ended)->signal};
}

}  // namespace

// The name is tried exactly as given, with no extension added, so on Windows "node" does not find
// "node.exe".
std::optional<fs::path> search_program_path(std::string_view name) {
  const auto path = platform::env_var("PATH");
  if (!path || name.empty()) return std::nullopt;
  const char separator = running_platform() == Platform::Windows ? ';' : ':';
  std::string_view rest = *path;
  while (true) {
    const auto end = rest.find(separator);
    const std::string_view entry = rest.substr(0, end);
    const fs::path folder = platform::path_from_utf8(entry);
    // With a POSIX PATH of "/usr/bin::bin:/opt/x", only "/usr/bin" and "/opt/x" are searched; the
    // empty entry and the relative "bin" are passed over.
    if (!entry.empty() && folder.is_absolute()) {
      const fs::path candidate = folder / platform::path_from_utf8(name);
      if (runnable_file(candidate)) return candidate;
    }
    // The last entry has no separator after it, so this test comes after the entry has been tried.
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

bool is_batch_file(const fs::path& program, Platform platform) {
  if (platform != Platform::Windows) return false;
  const std::string extension = ascii_lower(platform::path_to_utf8(program.extension()));
  return extension == ".cmd" || extension == ".bat";
}

std::expected<platform::ProcessCommand, std::string> program_command(const fs::path& program,
                                                                     const std::vector<std::string>& args) {
  fs::path resolved = program;
  // Only a bare name is searched for; a path with a folder part, even a relative one such as
  // "tools/node", is used as it stands.
  if (!program.has_parent_path()) {
    auto found = search_program_path(platform::path_to_utf8(program));
    if (!found) return std::unexpected(fmt::format("{} was not found in PATH", platform::path_to_utf8(program)));
    resolved = std::move(*found);
  }
  platform::ProcessCommand command;
  command.creation_flags = platform::create_no_window;
  command.input = platform::ProcessCommand::Input::null;
  command.output = platform::ProcessCommand::Output::capture;
  if (!is_batch_file(resolved)) {
    command.program = std::move(resolved);
    command.args = args;
    return command;
  }
  const auto system_folder = platform::system_program_folder();
  if (!system_folder) return std::unexpected("no system folder holds cmd.exe");
  auto line = platform::batch_file_arguments(platform::path_to_utf8(resolved), args);
  if (!line) return std::unexpected(line.error());
  command.program = *system_folder / "cmd.exe";
  // The line is already quoted for cmd.exe, so it is passed on verbatim; quoting it a second time
  // would change what the batch file receives.
  command.verbatim_arguments = std::move(*line);
  return command;
}

std::expected<win_engine::ChildOutput, ProgramRunFailure> run_program(const fs::path& program,
                                                                      const std::vector<std::string>& args,
                                                                      std::chrono::nanoseconds deadline,
                                                                      RunScope scope, const EnvChanges& env) {
  auto command = program_command(program, args);
  if (!command) return std::unexpected(ProgramRunFailure{ProgramRunFailure::Kind::CannotStart, command.error()});
  command->env = env;
  if (scope == RunScope::direct_child) return run_direct_child(std::move(*command), deadline);
  // With no stall limit, a program may stay silent for as long as it likes within the total time.
  auto output = win_engine::run_with_deadline(*command, win_engine::Deadlines{.stall = std::nullopt, .total = deadline});
  if (output) return std::move(*output);
  return std::unexpected(run_failure(output.error()));
}

// The g format drops trailing zeros and keeps six significant digits: 90 s gives "90", 1500 ms
// gives "1.5".
std::string timed_out_text(std::chrono::nanoseconds deadline) {
  return fmt::format("timed out after {:g} s", std::chrono::duration<double>(deadline).count());
}

}  // namespace tvq::app::routing
