#pragma once
// A macOS tool table for tests: the stand-in program
// (testing/programs/stand_in_mac_tool.cpp) under each tool's name in one
// folder, which also keeps its record of calls. pgrep and curl stay
// Debian's real tools at their usual paths.

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-mac-engine/src/tools.h"
#include "platform/path_text.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::testing {

inline constexpr std::initializer_list<mac_engine::MacTool> stood_in_mac_tools{
    mac_engine::MacTool::PlistBuddy, mac_engine::MacTool::Lipo,    mac_engine::MacTool::Codesign,
    mac_engine::MacTool::Spctl,      mac_engine::MacTool::Hdiutil, mac_engine::MacTool::Ditto,
    mac_engine::MacTool::SwVers,     mac_engine::MacTool::Open,    mac_engine::MacTool::Xattr};

// Where the stand-in answering for `tool` lies in `folder`.
inline std::filesystem::path stand_in_mac_tool_path(const std::filesystem::path& folder, mac_engine::MacTool tool) {
  return folder / std::filesystem::path(std::string(mac_engine::mac_tool_name(tool)))
                      .concat(stand_in_mac_tool_program().extension().native());
}

// The table of stand-ins already in `folder` (a second process's view of
// them), with `applications` as the system's applications folder.
inline mac_engine::MacTools stand_in_mac_tool_table(const std::filesystem::path& folder,
                                                    const std::filesystem::path& applications) {
  auto tools = mac_engine::default_mac_tools();
  for (const auto tool : stood_in_mac_tools) tools[tool].path = stand_in_mac_tool_path(folder, tool);
  tools.applications_folder = platform::path_to_utf8(applications);
  return tools;
}

// Copies the stand-in into `folder` under each tool's name, and its table.
inline mac_engine::MacTools stand_in_mac_tools(const std::filesystem::path& folder,
                                               const std::filesystem::path& applications) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  for (const auto tool : stood_in_mac_tools) {
    fs::copy_file(stand_in_mac_tool_program(), stand_in_mac_tool_path(folder, tool), fs::copy_options::overwrite_existing);
  }
  return stand_in_mac_tool_table(folder, applications);
}

// Every stood-in call so far: the tool's name, then its arguments.
inline std::vector<std::vector<std::string>> mac_tool_calls(const std::filesystem::path& folder) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(read_file(folder / "calls.log"));
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return calls;
}

// The tools that were called, in order.
inline std::vector<std::string> mac_tools_called(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& call : mac_tool_calls(folder)) names.push_back(call.front());
  return names;
}

}  // namespace tvq::testing
