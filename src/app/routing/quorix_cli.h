#pragma once
// Running the routing component's command line. The manager never calls
// the component's code: it finds the program (a ready-made component, the
// component in the private package prefix, or one installed machine-wide),
// runs one subcommand as a child with captured output and reads what it
// printed. Every run has a deadline and its whole process tree is killed
// when the deadline passes, so a hung component never hangs the manager.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/routing/program_runs.h"
#include "src/app/routing/quorix_paths.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view not_installed_text = "未检测到 Quorix；请先安装多模型组件";

// The one place the default deadlines live: version probes and
// subcommands. Callers may pass longer ones (an install), tests shorter.
inline constexpr std::chrono::seconds quorix_probe_deadline{10};
inline constexpr std::chrono::seconds quorix_subcommand_deadline{60};

struct QuorixRunOptions {
  std::chrono::nanoseconds deadline = quorix_subcommand_deadline;
  std::chrono::nanoseconds probe_deadline = quorix_probe_deadline;
};

// Finds the program, then runs it with `args` after its leading arguments:
// standard input empty, the environment and working folder inherited.
// Engine failures: "未检测到 Quorix；请先安装多模型组件",
// "无法执行 Quorix：{}" (cannot start, or an argument a batch file cannot
// carry), "Quorix 命令失败：{}" (standard error, lossily decoded and
// trimmed, else "exit code: {}" / "signal: {}"; "timed out after {} s").
std::expected<std::string, ManagerError> run_quorix_cli(const std::vector<std::string>& args,
                                                        const QuorixRunOptions& options = {});
// The same with a command already found.
std::expected<std::string, ManagerError> run_quorix_command(const QuorixCommand& command,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::nanoseconds deadline,
                                                            RunScope scope = RunScope::whole_tree);
// The "service" subcommand, which starts the component's service and
// returns: the run ends with the program and leaves the service running.
std::expected<std::string, ManagerError> run_quorix_service(const QuorixRunOptions& options = {});

// Search order: ready-made component, private package prefix, shim.
std::optional<QuorixCommand> find_quorix_command(const QuorixRunOptions& options = {},
                                                 const QuorixProfile& profile = current_quorix_profile());
// The entry script under the private prefix behind the private Node, or a
// machine Node of a supported version.
std::optional<QuorixCommand> quorix_entry_command(const QuorixRunOptions& options = {},
                                                  const QuorixProfile& profile = current_quorix_profile());
// The first shim name find_node finds, run with no leading arguments.
std::optional<QuorixCommand> quorix_shim_command(const QuorixRunOptions& options = {},
                                                 const QuorixProfile& profile = current_quorix_profile());
// The private runtime's Node when it is a regular file.
std::optional<std::filesystem::path> private_node_path(const QuorixProfile& profile = current_quorix_profile());
// The program of the first command the search finds.
std::optional<std::string> component_program(const QuorixRunOptions& options = {},
                                             const QuorixProfile& profile = current_quorix_profile());

struct FoundProgram {
  std::filesystem::path path;
  std::string version;
  friend bool operator==(const FoundProgram&, const FoundProgram&) = default;
};

// The bare name (looked up in PATH only), then under APPDATA, NVM_HOME and
// ProgramFiles (each joined with the name, then with "nodejs" and the
// name); the first that answers "--version" wins.
std::optional<FoundProgram> find_node(std::string_view name,
                                      std::chrono::nanoseconds probe_deadline = quorix_probe_deadline);
// The package manager's program (npm.cmd / npm).
std::optional<std::filesystem::path> find_npm(std::chrono::nanoseconds probe_deadline = quorix_probe_deadline);

// The program's trimmed standard output without leading "v"s, when it
// exits with 0 within the deadline and prints UTF-8; otherwise nothing.
std::optional<std::string> probe_version(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         std::chrono::nanoseconds deadline = quorix_probe_deadline);

// Major version (before the first "."; a u32, one "+" allowed) above 17.
bool node_version_supported(std::string_view version);

}  // namespace tvq::app::routing
