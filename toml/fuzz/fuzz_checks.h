#pragma once
// The checks of the fuzz run, shared by the libFuzzer entry point and the
// seeded driver. Each aborts with a description when it fails.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "toml/document.h"
#include "toml/tests/oracles.h"

namespace tvq::toml::fuzz {

[[noreturn]] inline void fuzz_failure(std::string_view what, std::string_view input) {
  std::string quoted;
  for (unsigned char c : input) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      quoted += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      quoted += buffer;
    }
  }
  std::fprintf(stderr, "fuzz failure: %.*s\ninput: \"%s\"\n", static_cast<int>(what.size()), what.data(),
               quoted.c_str());
  std::abort();
}

// Our verdict on the bytes, checked against toml++.
inline bool check_bytes(std::string_view text) {
  auto doc = Document::parse(text);
  if (doc && doc->text() != text) fuzz_failure("accepted text does not print back unchanged", text);
  const auto ours = doc ? std::optional<nlohmann::json>(test::canonical(doc->root())) : std::nullopt;
  const auto tomlpp = test::tomlpp_read(text);
  if (ours.has_value() != tomlpp.has_value()) {
    fuzz_failure(ours ? "toml++ refuses what we accept" : "we refuse what toml++ accepts: " + doc.error().message,
                 text);
  }
  if (ours && *ours != *tomlpp) fuzz_failure("toml++ reads other data", text);
  return ours.has_value();
}

}  // namespace tvq::toml::fuzz
