#pragma once
// Whether this machine can run x64 code under emulation (Windows on ARM64).

namespace tvq::platform {

// True only when the system says it can run AMD64 code as a guest; a system
// that cannot answer counts as no emulation.
bool x64_emulation_supported();

}  // namespace tvq::platform
