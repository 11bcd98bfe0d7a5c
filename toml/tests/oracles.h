/*
 * Brings the results of three readers into one JSON form so that they can be compared with ==.
 * Each value becomes a pair of a kind and its content, and a refused text becomes an empty
 * optional. toml++ and our reader take one text at a time, while tomllib gets a whole batch
 * through files in a temporary folder, which saves starting Python for every text.
 */
#pragma once
// The two outside readers our reader is checked against (Linux test builds
// only): toml++ in process, and Python's tomllib through
// oracle/tomllib_canonical.py, run once over a batch of inputs.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "testing/child_process.h"
#include "testing/sandbox.h"
#include "toml/tests/canonical.h"

namespace tvq::toml::test {

// Walks the tree recursively. The kind in front of each value matters: JSON comparison treats 1
// and 1.0 as equal, so without it an integer and a float would pass as the same. The leading :: is
// needed because a plain toml in here means tvq::toml.
inline nlohmann::json tomlpp_node(const ::toml::node& node) {
  using nlohmann::json;
  if (const auto* table = node.as_table()) {
    // JSON objects compare by key, so the order in which a reader lists members makes no
    // difference.
    json members = json::object();
    for (const auto& [key, value] : *table) members[std::string(key.str())] = tomlpp_node(value);
    return json::array({"table", members});
  }
  if (const auto* array = node.as_array()) {
    json elements = json::array();
    for (const auto& element : *array) elements.push_back(tomlpp_node(element));
    return json::array({"array", elements});
  }
  if (const auto* s = node.as_string()) return json::array({"string", s->get()});
  if (const auto* b = node.as_boolean()) return json::array({"bool", b->get()});
  // Integers and floats are compared as text, so the result does not depend on how a JSON library
  // prints or reads numbers.
  if (const auto* i = node.as_integer()) return json::array({"int", std::to_string(i->get())});
  if (const auto* f = node.as_floating_point()) return json::array({"float", canonical_float(f->get())});
  if (const auto* d = node.as_date()) {
    const auto v = d->get();
    return json::array({"date-local", canonical_date(v.year, v.month, v.day)});
  }
  if (const auto* t = node.as_time()) {
    const auto v = t->get();
    return json::array({"time-local", canonical_time(v.hour, v.minute, v.second, v.nanosecond)});
  }
  if (const auto* dt = node.as_date_time()) {
    const auto v = dt->get();
    std::string text = canonical_date(v.date.year, v.date.month, v.date.day) + "T" +
                       canonical_time(v.time.hour, v.time.minute, v.time.second, v.time.nanosecond);
    // Without an offset the value is a local date-time, a kind of its own; with one, the offset is
    // added to the text.
    if (!v.offset) return json::array({"datetime-local", text});
    return json::array({"datetime", text + canonical_offset(v.offset->minutes)});
  }
  return nullptr;
}

// Nothing when toml++ refuses the text.
inline std::optional<nlohmann::json> tomlpp_read(std::string_view text) {
  try {
    // Parsing reports errors by exception here. Only parse_error counts as a refusal; other
    // exceptions go on to the test.
    const ::toml::table table = ::toml::parse(text);
    return tomlpp_node(table);
  } catch (const ::toml::parse_error&) {
    return std::nullopt;
  }
}

// Each input by name; nothing where tomllib refuses it.
inline std::map<std::string, std::optional<nlohmann::json>> tomllib_read(
    const std::vector<std::pair<std::string, std::string>>& inputs) {
  const auto folder = tvq::testing::make_temp_dir("tvq-tomllib");
  const auto in = folder / "in";
  std::filesystem::create_directories(in);
  // The name serves as file name and as key of the result, so names must be unique within a batch
  // and valid as file names.
  for (const auto& [name, text] : inputs) tvq::testing::write_file(in / name, text);
  const auto out = folder / "out.json";
  const auto empty = folder / "empty";
  tvq::testing::write_file(empty, "");
  tvq::testing::run_with_files({TVQ_PYTHON3, TVQ_TOMLLIB_ORACLE, in.string(), out.string()}, empty, folder / "stdout");
  std::map<std::string, std::optional<nlohmann::json>> result;
  // The script's output is one JSON object with a member for each input name.
  const auto all = nlohmann::json::parse(tvq::testing::read_file(out));
  for (const auto& [name, value] : all.items()) {
    // A JSON null stands for a refusal. It has to be turned into nullopt, since an optional that
    // holds a null would still count as a value.
    result[name] = value.is_null() ? std::nullopt : std::optional<nlohmann::json>(value);
  }
  std::filesystem::remove_all(folder);
  return result;
}

// Ours, in the same form.
inline std::optional<nlohmann::json> our_read(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return std::nullopt;
  // The same tagged form as tomlpp_node builds, which is what makes the results comparable.
  return canonical(doc->root());
}

}  // namespace tvq::toml::test
