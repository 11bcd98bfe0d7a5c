/*
 * Reports the operating system family and the machine's own processor type, which can differ from
 * the one this program was built for.
 */
#include <windows.h>

#include "platform/host_probe.h"

namespace tvq::platform {
namespace {

using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

// Takes the IMAGE_FILE_MACHINE values only; GetNativeSystemInfo numbers processors differently, so
// its result needs the separate switch below.
CpuArch from_machine(USHORT machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return CpuArch::X64;
    case IMAGE_FILE_MACHINE_ARM64: return CpuArch::Arm64;
    default: return CpuArch::Other;
  }
}

}  // namespace

OsFamily current_os() { return OsFamily::Windows; }

// An x64 build running emulated on ARM64 Windows gets AMD64 from
// GetNativeSystemInfo; IsWow64Process2 (Windows 10 1709 and later) names the
// real machine.
CpuArch native_cpu_arch() {
  // Looked up at run time, because a direct import would keep the program from starting where the
  // function is absent. The module handle adds no reference, so there is nothing to free.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto probe = kernel == nullptr ? nullptr
                                       : reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void*>(
                                             GetProcAddress(kernel, "IsWow64Process2")));
  USHORT process_machine = 0;
  USHORT native_machine = 0;
  if (probe != nullptr && probe(GetCurrentProcess(), &process_machine, &native_machine)) {
    return from_machine(native_machine);
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return CpuArch::X64;
    case PROCESSOR_ARCHITECTURE_ARM64: return CpuArch::Arm64;
    default: return CpuArch::Other;
  }
}

}  // namespace tvq::platform
