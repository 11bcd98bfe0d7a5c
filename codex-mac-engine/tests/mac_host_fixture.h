#pragma once
// A sandbox with the stand-in macOS tools, an applications folder and a
// home folder, for the engine's tests.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex-mac-engine/src/tools.h"
#include "platform/path_text.h"
#include "testing/mac_bundle.h"
#include "testing/mac_tool_stand_ins.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::mac_engine::test {

inline std::string text_of(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

struct MacHost {
  testing::Sandbox sandbox;
  std::filesystem::path tools_folder = sandbox.root() / "mac-tools";
  std::filesystem::path applications = sandbox.root() / "Applications";
  MacTools tools = testing::stand_in_mac_tools(tools_folder, applications);

  std::vector<std::string> called() const { return testing::mac_tools_called(tools_folder); }
  std::vector<std::vector<std::string>> calls() const { return testing::mac_tool_calls(tools_folder); }

  // `tool` is answered by the stand-in under its name, from `answer`
  // ({"stdout", "sleep_ms", "stderr", "exit"}).
  void script(MacTool tool, const nlohmann::json& answer) {
    namespace fs = std::filesystem;
    const std::string name(mac_tool_name(tool));
    const fs::path program = testing::stand_in_mac_tool_program();
    const fs::path copy = tools_folder / fs::path(name).concat(program.extension().native());
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    tools[tool].path = copy;
    testing::write_file(tools_folder / (name + ".answer.json"), answer.dump());
  }
};

}  // namespace tvq::mac_engine::test
