#pragma once
// What the Win32 main window needs of the main loop beyond platform/main_loop.h.

namespace tvq::platform::win32 {

// The user's session ends (WM_ENDSESSION): decided at once by the exit-request
// handler, as Windows may end the process as soon as the message returns.
void end_session();

}  // namespace tvq::platform::win32
