#pragma once
// Readable gtest output for the store results.

#include <ostream>

#include "src/app/core/store_status.h"

namespace tvq::app {
inline void PrintTo(StoreStatus status, std::ostream* out) { *out << store_status_text(status); }
}  // namespace tvq::app
