#include "platform/x64_emulation.h"

namespace tvq::platform {

// Only Windows runs x64 packages of Codex under emulation; elsewhere the
// question has no system answer.
bool x64_emulation_supported() { return false; }

}  // namespace tvq::platform
