#pragma once
// What the test programs (test_child.cpp, stand_in_curl.cpp) need of the
// platform, one file per platform.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvq::testing::programs {

// The program's arguments after its own name, as UTF-8 (on Windows read
// from the command line by CommandLineToArgvW, not the code-page argv).
std::vector<std::string> arguments(int argc, char** argv);

// Standard input, output and error carry bytes exactly (no line-end
// translation).
void binary_output();

// This program's own file.
std::filesystem::path own_path();

// Starts this program again with `args`. Its standard output and error are
// this process's own when `share_output`, else discarded. Its process id.
std::uint32_t start_copy(const std::vector<std::string>& args, bool share_output);

// Starts this program again with `args` as a service would run: no
// standard handles of ours (nothing to hold a caller's pipes open), its own
// session on POSIX; on Windows it leaves this program's job where the job
// allows that. Its process id.
std::uint32_t start_service_copy(const std::vector<std::string>& args);

// From now on a polite close (SIGTERM; WM_CLOSE to a hidden top-level window
// on Windows) is only noted, for `take_polite_close` to report once.
void watch_polite_close();
bool take_polite_close();

// Windows starts a session's desktop process on first use; this makes sure
// it runs (and waits for it). Nothing elsewhere.
void open_desktop();

}  // namespace tvq::testing::programs
