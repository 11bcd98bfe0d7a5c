// libFuzzer entry point: any bytes; whatever our reader accepts prints back
// unchanged, and toml++ gives the same verdict and, where both accept, the
// same data. A failure aborts with the input's verdicts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "toml/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tvq::toml::fuzz::check_bytes(text);
  return 0;
}
