#pragma once
// One data form for our reader and the two oracles (toml++ and Python's
// tomllib, which prints the same form from oracle/tomllib_canonical.py):
// every node is [type, value]. Tables (standard, inline, array elements)
// are ["table", {key: node}], arrays of any kind ["array", [nodes]],
// strings ["string", text], booleans ["bool", b], integers ["int", "123"],
// floats ["float", the IEEE-754 bits in decimal, or "nan"], dates and times
// their text with six fraction digits (truncated) and a numeric offset.

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toml/document.h"

namespace tvq::toml::test {

inline std::string canonical_float(double v) {
  if (std::isnan(v)) return "nan";
  return std::to_string(std::bit_cast<std::uint64_t>(v));
}

inline std::string canonical_date(int y, int m, int d) { return fmt::format("{:04}-{:02}-{:02}", y, m, d); }
inline std::string canonical_time(int h, int mi, int s, std::uint32_t nanos) {
  return fmt::format("{:02}:{:02}:{:02}.{:06}", h, mi, s, nanos / 1000);
}
inline std::string canonical_offset(int minutes) {
  const char sign = minutes < 0 ? '-' : '+';
  const int a = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

inline nlohmann::json canonical(const Item& item) {
  using nlohmann::json;
  switch (item.kind) {
    case ItemKind::Table:
    case ItemKind::InlineTable: {
      json members = json::object();
      for (const auto& entry : item.entries) members[entry.key] = canonical(*entry.item);
      return json::array({"table", members});
    }
    case ItemKind::Array:
    case ItemKind::ArrayOfTables: {
      json elements = json::array();
      for (const auto& element : item.elements) elements.push_back(canonical(*element));
      return json::array({"array", elements});
    }
    case ItemKind::String: return json::array({"string", item.string});
    case ItemKind::Boolean: return json::array({"bool", item.boolean});
    case ItemKind::Other: break;
  }
  const auto& dt = item.date_time;
  switch (item.other) {
    case OtherKind::Integer: return json::array({"int", std::to_string(item.integer)});
    case OtherKind::Float: return json::array({"float", canonical_float(item.floating)});
    case OtherKind::OffsetDateTime:
      return json::array({"datetime", canonical_date(dt.year, dt.month, dt.day) + "T" +
                                          canonical_time(dt.hour, dt.minute, dt.second, dt.nanosecond) +
                                          canonical_offset(dt.offset_minutes)});
    case OtherKind::LocalDateTime:
      return json::array({"datetime-local", canonical_date(dt.year, dt.month, dt.day) + "T" +
                                                canonical_time(dt.hour, dt.minute, dt.second, dt.nanosecond)});
    case OtherKind::LocalDate: return json::array({"date-local", canonical_date(dt.year, dt.month, dt.day)});
    case OtherKind::LocalTime:
      return json::array({"time-local", canonical_time(dt.hour, dt.minute, dt.second, dt.nanosecond)});
    case OtherKind::None: break;
  }
  return nullptr;
}

}  // namespace tvq::toml::test
