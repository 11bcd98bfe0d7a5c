// The localisation proxy's Windows side: the tunnel over WinHTTP's
// WebSocket (i18n_tunnel_winhttp.cpp), thread names and the listener option.

// Asio's headers bring in Winsock 2, which must come before windows.h.
#include "codex-win-engine/src/i18n_proxy.h"
#include "codex-win-engine/src/win32/i18n_tunnel_winhttp.h"

#include <windows.h>

#include <string>

namespace tvq::win_engine {

I18nTunnelOpener system_i18n_tunnel_opener() { return open_winhttp_i18n_tunnel; }

void name_current_thread(const std::string& name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems keep
  // the thread unnamed.
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (describe == nullptr) return;
  const std::wstring wide(name.begin(), name.end());
  describe(GetCurrentThread(), wide.c_str());
}

bool i18n_listener_reuses_address() { return false; }

}  // namespace tvq::win_engine
