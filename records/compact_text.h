#pragma once

#include <string>

#include "records/json_writer.h"

namespace tvq::records {

// The compact text of one record that `write(writer, value)` lays out.
template <class T, class Write>
std::string compact_text(const T& value, Write write) {
  std::string out;
  JsonWriter writer(out);
  write(writer, value);
  return out;
}

}  // namespace tvq::records
