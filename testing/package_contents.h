#pragma once
// Everything a held package file has, read back through it.

#include <string>

#include "platform/program_file.h"

namespace tvq::testing {

inline std::string package_contents(const platform::PackageFile& file) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const auto got = file.read_at(all.size(), buffer, sizeof buffer);
    if (!got || *got == 0) return all;
    all.append(buffer, *got);
  }
}

}  // namespace tvq::testing
