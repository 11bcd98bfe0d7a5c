#pragma once
// PowerShell runs through a stand-in powershell.exe (the recorded-answer test
// program, placed where Windows keeps the real one): PowerShell does not exist
// here, and Wine's is a stub that answers nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::win_engine::test_support {

class StandInPowerShell : public ::testing::Test {
 protected:
  StandInPowerShell() {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(tvq::testing::stand_in_curl_program(), folder / "powershell.exe");
    sandbox.set_env("WINDIR", tvq::platform::path_to_utf8(windows));
  }

  // One answer per start, the last one repeated.
  void answers(const nlohmann::json& list) { tvq::testing::write_file(folder / "answers.json", list.dump()); }

  // The arguments of every start, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(tvq::testing::read_file(folder / "calls.log"));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    return out;
  }

  tvq::testing::Sandbox sandbox;
  const std::filesystem::path windows = sandbox.root() / "Windows";
  const std::filesystem::path folder = windows / "System32" / "WindowsPowerShell" / "v1.0";
};

}  // namespace tvq::win_engine::test_support
