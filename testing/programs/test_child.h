#pragma once
// The platform half of the test child program (test_child.cpp): starting
// its own copies as grandchildren, one file per platform.

#include <cstdint>
#include <string>
#include <vector>

namespace tvq::testing::test_child {

// The program's arguments after its own name, as UTF-8 (on Windows read
// from the command line by CommandLineToArgvW, not the code-page argv).
std::vector<std::string> arguments(int argc, char** argv);

// Starts this program again with `args`. Its standard output and error are
// this process's own when `share_output`, else discarded. Its process id.
std::uint32_t start_copy(const std::vector<std::string>& args, bool share_output);

}  // namespace tvq::testing::test_child
