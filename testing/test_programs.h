#pragma once
// Programs built for tests to start (testing/programs/), found in the build's
// test-programs folder. A test binary that starts one depends on its target.

#include <filesystem>
#include <string_view>

namespace tvq::testing {

// The program `name` ("tvq_test_child"), with ".exe" on Windows.
std::filesystem::path test_program(std::string_view name);

// The test child program; its steps are listed in testing/programs/test_child.cpp.
inline std::filesystem::path test_child_program() { return test_program("tvq_test_child"); }

// The stand-in curl; its answers are described in testing/programs/stand_in_curl.cpp.
inline std::filesystem::path stand_in_curl_program() { return test_program("tvq_stand_in_curl"); }

// The routing component's stand-in; see testing/programs/stand_in_quorix.cpp.
inline std::filesystem::path stand_in_quorix_program() { return test_program("tvq_stand_in_quorix"); }
// The stand-in Codex (POSIX only); see testing/programs/stand_in_codex.cpp.
inline std::filesystem::path stand_in_codex_program() { return test_program("tvq_stand_in_codex"); }

// The stand-in browser; see testing/programs/stand_in_browser.cpp.
inline std::filesystem::path stand_in_browser_program() { return test_program("tvq_stand_in_browser"); }

// The stand-in setup program (Windows); see testing/programs/stand_in_setup.cpp.
inline std::filesystem::path stand_in_setup_program() { return test_program("tvq_stand_in_setup"); }

// The stand-in macOS tools; see testing/programs/stand_in_mac_tool.cpp.
inline std::filesystem::path stand_in_mac_tool_program() { return test_program("tvq_stand_in_mac_tool"); }

}  // namespace tvq::testing
