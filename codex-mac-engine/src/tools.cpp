/*
 * Starts the system tools of the table it is given and puts failed runs into words, with helpers
 * that turn paths into arguments and names. Both ways of starting first refuse a path that is not
 * absolute, then run the tool without a console window and without input; one waits and captures
 * the output, the other lets the tool go. Exit codes are passed on unjudged, so callers must check
 * them.
 */
#include "codex-mac-engine/src/tools.h"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.h"
#include "logging/log.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace tvq::mac_engine {
namespace {

constexpr std::string_view mac_tools_log = "codex_mac_engine::sys";

// Fractions survive, so a deadline of 500 ms is logged as 0.5 and one of ten minutes as 600.
double seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

// Never a search-path lookup, nor a path that another drive or folder
// would complete ("/usr/bin/curl" on Windows names the current drive).
std::optional<std::string> relative_tool_path(const MacTools& tools, MacTool tool) {
  if (tools[tool].path.is_absolute()) return std::nullopt;
  return fmt::format("the tool's path is not absolute on this system: {}", platform::path_to_utf8(tools[tool].path));
}

}  // namespace

// The enum value is the row number, so the rows of mac_tool_defaults must stand in the enum's
// order; a swapped row would give the wrong name.
std::string_view mac_tool_name(MacTool tool) { return mac_tool_defaults[static_cast<std::size_t>(tool)].name; }

MacTools default_mac_tools() {
  MacTools tools;
  for (const auto& row : mac_tool_defaults) {
    tools[row.tool] = MacToolEntry{std::filesystem::path(std::string(row.path)), row.deadline};
  }
  tools.applications_folder = "/Applications";
  return tools;
}

std::expected<platform::ChildOutput, platform::ChildError> run_mac_tool(const MacTools& tools, MacTool tool,
                                                                        const std::vector<std::string>& args,
                                                                        std::optional<std::uint64_t> output_limit) {
  // Reported as a failed start, so callers handle it like any other and get the text "spawn curl:
  // the tool's path is not absolute ...".
  if (auto refused = relative_tool_path(tools, tool)) return std::unexpected(platform::ChildError::spawn(*refused));
  platform::ProcessCommand command;
  command.program = tools[tool].path;
  command.args = args;
  command.creation_flags = platform::create_no_window;
  // A tool that tries to read gets the end of input at once instead of waiting until its deadline.
  command.input = platform::ProcessCommand::Input::null;
  command.output = platform::ProcessCommand::Output::capture;
  // No stall limit: a tool may work for minutes without printing anything, so only the total time
  // counts.
  auto output = platform::run_with_deadline(
      command, platform::Deadlines{.stall = std::nullopt, .total = tools[tool].deadline, .output_limit = output_limit});
  // Logged here for all callers; the error itself still goes back to them.
  if (!output && output.error().kind == platform::ChildError::Kind::Deadline) {
    TVQ_WARN(mac_tools_log, "{} timed out after {:g} s; its process tree was killed", mac_tool_name(tool),
             seconds(tools[tool].deadline));
  }
  return output;
}

std::expected<void, std::string> start_mac_tool_detached(
    const MacTools& tools, MacTool tool, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  if (auto refused = relative_tool_path(tools, tool)) return std::unexpected(std::move(*refused));
  platform::ProcessCommand command;
  command.program = tools[tool].path;
  command.args = args;
  command.env = env;
  command.creation_flags = platform::create_no_window;
  command.input = platform::ProcessCommand::Input::null;
  // Nobody stays to read the output, and a pipe left unread could fill up and block the tool.
  command.output = platform::ProcessCommand::Output::discard;
  command.detached = true;
  auto child = platform::Child::start(command);
  if (!child) return std::unexpected(std::move(child.error()));
  return {};  // the handle goes here; a detached child is left running
}

std::string tool_run_error_text(const MacTools& tools, MacTool tool, const platform::ChildError& error) {
  const std::string_view name = mac_tool_name(tool);
  switch (error.kind) {
    case platform::ChildError::Kind::Spawn:
      return fmt::format("spawn {}: {}", name, error.os_text);
    case platform::ChildError::Kind::Deadline:
      // The seconds come from the table, not from the error, so this needs the same table that the
      // run used.
      return fmt::format("{} timed out after {:g} s", name, seconds(tools[tool].deadline));
    case platform::ChildError::Kind::Cancelled:
    case platform::ChildError::Kind::Wait:
    case platform::ChildError::Kind::OutputLimit:
      break;
  }
  return fmt::format("wait for {}: {}", name, platform::child_error_text(error));
}

std::string path_argument(const std::filesystem::path& path) {
  // Where names are bytes, a name that is not UTF-8 must reach the tool unchanged, or the tool
  // would look for another file.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return path.string();  // the native bytes, unconverted
  } else {
    return platform::path_to_utf8(path);
  }
}

std::optional<std::string> exact_utf8(const std::filesystem::path& path) {
  // A lone surrogate of a UTF-16 name does not convert: u8string throws.
  try {
    const std::u8string text = path.u8string();
    std::string out(reinterpret_cast<const char*>(text.data()), text.size());
    // Needed where names are bytes: there u8string copies them without checking.
    if (common::is_valid_utf8(out)) return out;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::string> last_component_utf8(const std::filesystem::path& path) {
  std::filesystem::path trimmed = path;
  // "/Applications/Codex.app/" has an empty last component, so one step up gives
  // "/Applications/Codex.app"; a final "/." goes the same way. The root is its own parent, and the
  // test for a relative part keeps the loop from running forever on it.
  while (trimmed.has_relative_path() && (!trimmed.has_filename() || trimmed.filename() == ".")) {
    trimmed = trimmed.parent_path();
  }
  if (!trimmed.has_filename() || trimmed.filename() == "..") return std::nullopt;
  return exact_utf8(trimmed.filename());
}

}  // namespace tvq::mac_engine
