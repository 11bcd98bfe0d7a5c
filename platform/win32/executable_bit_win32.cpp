#include "platform/executable_bit.h"

namespace tvq::platform {

// Windows starts any file it can read; the name's extension decides.
std::error_code mark_executable(const std::filesystem::path&) { return {}; }

}  // namespace tvq::platform
