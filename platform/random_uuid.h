#pragma once

#include <string>

namespace tvq::platform {

// A random version-4 UUID, lower-case and hyphenated (36 characters). Used
// for names other processes must not guess, so it draws from the system's
// cryptographic source.
std::string random_uuid_v4();

}  // namespace tvq::platform
