/*
 * Turns a store's load status into a fixed lower-case word; a value outside the enum gives
 * "corrupt".
 */
#include "src/app/core/store_status.h"

namespace tvq::app {

std::string_view store_status_text(StoreStatus status) {
  switch (status) {
    case StoreStatus::Ok:
      return "ok";
    case StoreStatus::Recovered:
      return "recovered";
    case StoreStatus::Corrupt:
      return "corrupt";
  }
  return "corrupt";
}

}  // namespace tvq::app
