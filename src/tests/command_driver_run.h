#pragma once
// Runs the command driver (tests only) over a few input lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sandbox.h"

namespace tvq::test {

// Runs the driver over `input` inside `sandbox`; the lines it printed.
inline std::vector<std::string> drive_in(const tvq::testing::Sandbox& sandbox, const std::string& input) {
  const auto in = sandbox.root() / "in.jsonl";
  const auto out = sandbox.root() / "out.jsonl";
  tvq::testing::write_file(in, input);
  EXPECT_EQ(tvq::testing::run_with_files({TVQ_COMMAND_DRIVER}, in, out), 0);
  std::istringstream printed(tvq::testing::read_file(out));
  std::vector<std::string> lines;
  for (std::string line; std::getline(printed, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The same inside a fresh sandboxed home.
inline std::vector<std::string> drive(const std::string& input) {
  tvq::testing::Sandbox sandbox;
  return drive_in(sandbox, input);
}

}  // namespace tvq::test
