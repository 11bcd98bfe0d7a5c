#include <windows.h>

#include "platform/x64_emulation.h"

namespace tvq::platform {
namespace {

constexpr USHORT amd64_machine = 0x8664;
using IsWow64GuestMachineSupportedFn = HRESULT(WINAPI*)(USHORT, BOOL*);

}  // namespace

// Looked up at run time: the call exists only on Windows 11 and later, where
// a failed lookup means the system cannot emulate x64 anyway.
bool x64_emulation_supported() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  const auto query = reinterpret_cast<IsWow64GuestMachineSupportedFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64GuestMachineSupported")));
  if (query == nullptr) return false;
  BOOL supported = FALSE;
  return SUCCEEDED(query(amd64_machine, &supported)) && supported != FALSE;
}

}  // namespace tvq::platform
