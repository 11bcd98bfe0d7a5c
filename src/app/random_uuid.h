#pragma once

#include <string>

namespace tvq::app {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string random_uuid_v4();

}  // namespace tvq::app
