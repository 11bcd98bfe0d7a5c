#pragma once
// The desktop every test of this binary shows its windows on (testing/win32/
// desktop.h says why), taken once before any window exists, with the main
// loop started on the same thread.

namespace program_tests {

inline constexpr wchar_t desktop_name[] = L"tvq-program-tests";

// False when the binary runs without a display.
bool desktop_ready();

}  // namespace program_tests
