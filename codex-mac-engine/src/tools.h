#pragma once
// The macOS system tools the engine runs, in one table: each tool's absolute
// path (never a search-path lookup) and the deadline after which its run is
// given up and its process tree killed. A run that passes its deadline
// counts as that tool's failure, never as success. The manager state
// carries the table; tests point it at stand-ins.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process_run.h"

namespace tvq::mac_engine {

enum class MacTool : std::uint8_t { PlistBuddy, Lipo, Pgrep, Curl, Codesign, Spctl, Hdiutil, Ditto, SwVers, Open, Xattr };
inline constexpr std::size_t mac_tool_count = 11;

struct MacToolDefault {
  MacTool tool;
  std::string_view name;  // as error texts and logs name it
  std::string_view path;
  std::chrono::seconds deadline;
};

// Quick queries get seconds, signature checks and disk images minutes,
// copying a whole bundle longer still. curl ends itself after 60 s; its
// deadline only catches a curl that does not.
inline constexpr std::array<MacToolDefault, mac_tool_count> mac_tool_defaults{{
    {MacTool::PlistBuddy, "PlistBuddy", "/usr/libexec/PlistBuddy", std::chrono::seconds(30)},
    {MacTool::Lipo, "lipo", "/usr/bin/lipo", std::chrono::seconds(30)},
    {MacTool::Pgrep, "pgrep", "/usr/bin/pgrep", std::chrono::seconds(30)},
    {MacTool::Curl, "curl", "/usr/bin/curl", std::chrono::seconds(120)},
    {MacTool::Codesign, "codesign", "/usr/bin/codesign", std::chrono::minutes(10)},
    {MacTool::Spctl, "spctl", "/usr/sbin/spctl", std::chrono::minutes(10)},
    {MacTool::Hdiutil, "hdiutil", "/usr/bin/hdiutil", std::chrono::minutes(15)},
    {MacTool::Ditto, "ditto", "/usr/bin/ditto", std::chrono::minutes(60)},
    {MacTool::SwVers, "sw_vers", "/usr/bin/sw_vers", std::chrono::seconds(30)},
    {MacTool::Open, "open", "/usr/bin/open", std::chrono::seconds(60)},
    {MacTool::Xattr, "xattr", "/usr/bin/xattr", std::chrono::minutes(5)},
}};

std::string_view mac_tool_name(MacTool tool);

struct MacToolEntry {
  std::filesystem::path path;
  std::chrono::nanoseconds deadline{0};
  bool operator==(const MacToolEntry&) const = default;
};

struct MacTools {
  std::array<MacToolEntry, mac_tool_count> entries{};
  // The system's applications folder, searched before the user's own.
  std::string applications_folder;

  const MacToolEntry& operator[](MacTool tool) const { return entries[static_cast<std::size_t>(tool)]; }
  MacToolEntry& operator[](MacTool tool) { return entries[static_cast<std::size_t>(tool)]; }
  bool operator==(const MacTools&) const = default;
};

// Every tool at its macOS path with its deadline; "/Applications".
MacTools default_mac_tools();

// Runs the tool with its arguments (one argument each, never through a
// shell), output captured, under the table's deadline. The error is the
// process layer's: spawn (also for a path that is not absolute on this
// system), deadline (already logged), wait, or the output limit: standard
// output or error past `output_limit` bytes ends the tool while it writes.
std::expected<platform::ChildOutput, platform::ChildError> run_mac_tool(
    const MacTools& tools, MacTool tool, const std::vector<std::string>& args,
    std::optional<std::uint64_t> output_limit = std::nullopt);

// Starts the tool and does not wait for it: its output goes nowhere, it may
// outlive the manager, and its end is reaped in the background (no zombie).
// `env` changes the inherited environment for the child only (a value sets,
// nothing removes). The error is the system's text (also for a path that is
// not absolute on this system).
std::expected<void, std::string> start_mac_tool_detached(
    const MacTools& tools, MacTool tool, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env);

// "spawn {tool}: {}", "{tool} timed out after {} s", "wait for {tool}: {}".
std::string tool_run_error_text(const MacTools& tools, MacTool tool, const platform::ChildError& error);

// A path as a tool's argument: its bytes where names are bytes, UTF-8 where
// they are UTF-16.
std::string path_argument(const std::filesystem::path& path);

// The path's exact UTF-8 text; nothing when it has none (stray bytes, a lone
// surrogate).
std::optional<std::string> exact_utf8(const std::filesystem::path& path);

// The path's last component, trailing separators ignored; nothing for a
// root, "..", or a name that is not valid UTF-8.
std::optional<std::string> last_component_utf8(const std::filesystem::path& path);

}  // namespace tvq::mac_engine
