#pragma once
// How a store file was read: as written, from its ".bak" copy, or not at
// all (defaults or an empty store in force).

#include <cstdint>
#include <string_view>

namespace tvq::app {

enum class StoreStatus : std::uint8_t { Ok, Recovered, Corrupt };

// "ok", "recovered", "corrupt".
std::string_view store_status_text(StoreStatus status);

}  // namespace tvq::app
