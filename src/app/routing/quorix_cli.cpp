/*
 * Finds a way to run the component, runs it as a child process and turns the outcome into its
 * standard output or an engine error. The search yields a program plus leading arguments, to which
 * run_quorix_command appends the subcommand's own. Programs looked up by name go through find_node
 * and probe_version, so such a candidate counts only once it has run and answered. Found programs
 * are not cached, so a run that searches may spend several probe deadlines before the command's
 * own deadline starts.
 */
#include "src/app/routing/quorix_cli.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "src/app/core/child_status_text.h"
#include "src/app/routing/program_runs.h"
#include "src/app/core/utf8.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

namespace {


ManagerError engine(std::string text) { return ManagerError::engine(std::move(text)); }

// Normalises the text of the path alone: the disk is not consulted and links stay unresolved.
std::string display(const fs::path& path) { return platform::path_to_utf8(path.lexically_normal()); }

}  // namespace

std::expected<std::string, ManagerError> run_quorix_command(const QuorixCommand& command,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::nanoseconds deadline, RunScope scope) {
  // The leading arguments must come first: behind a Node, {entry script} and {"service"} become
  // "entry script, service", while a shim gets just "service".
  std::vector<std::string> all = command.args;
  all.insert(all.end(), args.begin(), args.end());
  auto output = run_program(platform::path_from_utf8(command.program), all, deadline, scope);
  if (!output) {
    // Each case returns, and the code below relies on that: a kind without a case would fall
    // through and dereference an output that holds an error.
    switch (output.error().kind) {
      case ProgramRunFailure::Kind::CannotStart:
        return std::unexpected(engine(fmt::format("无法执行 Quorix：{}", output.error().text)));
      case ProgramRunFailure::Kind::TimedOut:
        return std::unexpected(engine(fmt::format("Quorix 命令失败：{}", timed_out_text(deadline))));
      case ProgramRunFailure::Kind::Wait:
        return std::unexpected(engine(fmt::format("Quorix 命令失败：{}", output.error().text)));
    }
  }
  // On success the bytes go back as printed, neither trimmed nor checked for UTF-8, and standard
  // error is dropped.
  if (output->exit_code == 0) return std::move(output->stdout_bytes);
  const std::string stderr_text = utf8_lossy(output->stderr_bytes);
  // This is a view into stderr_text, which has to stay a named local until the message is
  // formatted.
  const std::string_view complaint = trim_unicode(stderr_text);
  return std::unexpected(engine(
      fmt::format("Quorix 命令失败：{}", complaint.empty() ? child_status_text(*output) : std::string(complaint))));
}

std::expected<std::string, ManagerError> run_quorix_cli(const std::vector<std::string>& args,
                                                        const QuorixRunOptions& options) {
  auto command = find_quorix_command(options);
  if (!command) return std::unexpected(engine(std::string(not_installed_text)));
  return run_quorix_command(*command, args, options.deadline);
}

std::expected<std::string, ManagerError> run_quorix_service(const QuorixRunOptions& options) {
  auto command = find_quorix_command(options);
  if (!command) return std::unexpected(engine(std::string(not_installed_text)));
  return run_quorix_command(*command, {"service"}, options.deadline, RunScope::direct_child);
}

std::optional<fs::path> private_node_path(const QuorixProfile& profile) {
  // Without a node_target in the profile this fails, so only a profile that names a Node
  // distribution can have a private Node.
  auto folder = node_runtime_dir(profile);
  if (!folder) return std::nullopt;
  fs::path node = *folder / profile.node_program;
  if (!is_regular_file_at(node)) return std::nullopt;
  return node;
}

std::optional<QuorixCommand> quorix_entry_command(const QuorixRunOptions& options, const QuorixProfile& profile) {
  auto prefix = npm_runtime_dir();
  if (!prefix) return std::nullopt;
  // The script is looked for before any Node, so a machine without it pays for no version probe in
  // this step.
  const fs::path entry = *prefix / platform::path_from_utf8(quorix_entry_script);
  if (!is_regular_file_at(entry)) return std::nullopt;
  // The private Node is taken on its presence alone; the version check below applies to a machine
  // Node.
  std::optional<fs::path> node = private_node_path(profile);
  if (!node) {
    auto found = find_node(profile.node_program, options.probe_deadline);
    // find_node settles on the first program that answers. If that one prints 16.20.0, this step
    // yields nothing and the search goes on to the shims.
    if (!found || !node_version_supported(found->version)) return std::nullopt;
    node = std::move(found->path);
  }
  return QuorixCommand{display(*node), {display(entry)}};
}

std::optional<QuorixCommand> quorix_shim_command(const QuorixRunOptions& options, const QuorixProfile& profile) {
  // The order of names outranks the order of folders: one name is tried in all its places before
  // the next name gets a turn.
  for (const auto& name : profile.shim_names) {
    if (auto found = find_node(name, options.probe_deadline)) return QuorixCommand{display(found->path), {}};
  }
  return std::nullopt;
}

std::optional<QuorixCommand> find_quorix_command(const QuorixRunOptions& options, const QuorixProfile& profile) {
  // Takes no probe deadline because it starts no process: it only looks for files.
  if (auto managed = managed_component_command(profile)) return managed;
  if (auto entry = quorix_entry_command(options, profile)) return entry;
  return quorix_shim_command(options, profile);
}

std::optional<std::string> component_program(const QuorixRunOptions& options, const QuorixProfile& profile) {
  auto command = find_quorix_command(options, profile);
  if (!command) return std::nullopt;
  // For a command behind a Node this is the Node's path, not the entry script's.
  return std::move(command->program);
}

std::optional<FoundProgram> find_node(std::string_view name, std::chrono::nanoseconds probe_deadline) {
  // Order is priority here: the PATH hit comes first, then two places for each variable, seven
  // candidates at most.
  std::vector<fs::path> candidates;
  if (auto on_path = search_program_path(name)) candidates.push_back(std::move(*on_path));
  const fs::path file = platform::path_from_utf8(name);
  for (const char* variable : {"APPDATA", "NVM_HOME", "ProgramFiles"}) {
    const auto value = platform::env_var(variable);
    if (!value || value->empty()) continue;
    // A relative value would name a file in the current folder.
    const fs::path folder = platform::path_from_utf8(*value);
    if (!folder.is_absolute()) continue;
    // With ProgramFiles set to C:\Program Files and the name node.exe, these two lines add
    // C:\Program Files\node.exe and C:\Program Files\nodejs\node.exe.
    candidates.push_back(folder / file);
    candidates.push_back(folder / "nodejs" / file);
  }
  for (const auto& candidate : candidates) {
    // Candidates are not checked for existence beforehand. One that cannot start, times out, exits
    // with an error or prints nothing usable just moves the loop on.
    if (auto version = probe_version(candidate, {"--version"}, probe_deadline)) {
      return FoundProgram{candidate, std::move(*version)};
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_npm(std::chrono::nanoseconds probe_deadline) {
  auto found = find_node(current_quorix_profile().npm_program, probe_deadline);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

std::optional<std::string> probe_version(const fs::path& program, const std::vector<std::string>& args,
                                         std::chrono::nanoseconds deadline) {
  auto output = run_program(program, args, deadline);
  // The run's error is dropped on purpose of the return type: callers learn only that there was no
  // usable answer, not why.
  if (!output || output->exit_code != 0 || !is_valid_utf8(output->stdout_bytes)) return std::nullopt;
  // Output of "v22.19.0" and a line break becomes "22.19.0". The view points into output, so the
  // result is copied out at the end.
  std::string_view text = trim_unicode(output->stdout_bytes);
  while (text.starts_with('v')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool node_version_supported(std::string_view version) {
  // Without a dot, find gives npos and substr keeps the whole text, so "20" is judged as 20.
  std::string_view major = version.substr(0, version.find('.'));
  // from_chars accepts no plus sign, so one is taken off by hand; a second one makes the parse
  // fail.
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty()) return false;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), number);
  // The number must fill the whole part: "18-rc" stops early and is refused, as is a value too
  // large for 32 bits. "22.19.0" passes with 22, "17.9.1" parses but fails the comparison below.
  if (error != std::errc() || end != major.data() + major.size()) return false;
  return number > 17;
}

}  // namespace tvq::app::routing
