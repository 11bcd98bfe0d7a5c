/*
 * Reports the system as Linux and maps the machine name from uname to a processor type, with Other
 * for failures and unknown names.
 */
#include <sys/utsname.h>

#include <string_view>

#include "platform/host_probe.h"

namespace tvq::platform {

OsFamily current_os() { return OsFamily::Linux; }

CpuArch native_cpu_arch() {
  struct utsname name{};
  if (::uname(&name) != 0) return CpuArch::Other;
  const std::string_view machine(name.machine);
  if (machine == "x86_64" || machine == "amd64") return CpuArch::X64;
  if (machine == "aarch64" || machine == "arm64") return CpuArch::Arm64;
  return CpuArch::Other;
}

}  // namespace tvq::platform
