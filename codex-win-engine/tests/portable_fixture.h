#pragma once
// What the portable-folder, install and uninstall tests share: an AppX
// manifest text, and Codex running from a folder (the test child program
// copied in, sleeping until a test ends it).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "platform/process.h"
#include "testing/test_programs.h"

namespace tvq::win_engine::testing {

inline std::string appx_manifest(std::string_view identity, std::optional<std::string_view> executable,
                                 std::string_view version = "26.1.0.0", std::string_view arch = "x64") {
  const std::string application =
      executable ? fmt::format(R"(<Application Id="App" Executable="{}" EntryPoint="Windows.FullTrustApplication"/>)",
                               *executable)
                 : std::string(R"(<Application Id="App"/>)");
  return fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity Name="{}" Publisher="CN=Codex Test" Version="{}" ProcessorArchitecture="{}"/>
  <Applications>{}</Applications>
</Package>
)",
                     identity, version, arch, application);
}

// `program` (replaced by the test child) started to sleep; returns once the
// process table shows it running from its folder. Nothing when it could not
// start.
inline std::optional<platform::Child> start_codex_copy(const std::filesystem::path& program) {
  using namespace std::chrono_literals;
  std::filesystem::remove(program);
  std::filesystem::copy_file(tvq::testing::test_child_program(), program);
  platform::ProcessCommand command;
  command.program = program;
  command.args = {"sleep", "60000"};
  command.output = platform::ProcessCommand::Output::discard;
  auto started = platform::Child::start(command);
  if (!started) return std::nullopt;
  for (int i = 0; i < 2000 && managed_install_running(program.parent_path()) != true; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return std::move(*started);
}

}  // namespace tvq::win_engine::testing
