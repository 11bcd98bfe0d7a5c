#pragma once
// Validation of a macOS package's zip archive before anything of it is
// unpacked: the entry count, every stored name, the declared and the
// actual size of every entry against a running budget, and symbolic links
// (told by the Unix mode) that must sit inside the bundle folder and point
// inside it. Entries are streamed through the reader and never held: at
// most the remaining budget + 1 bytes are read from an entry, and one byte
// more than a link may hold from a link.

#include <cstdint>
#include <expected>

#include "common/zip_reader.h"
#include "src/app/macos/mac_package_limits.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The total of the entries' actual sizes, or the first refusal.
std::expected<std::uint64_t, errors::ManagerError> validate_package_zip(const common::zip::ZipArchive& archive,
                                                                       const MacPackageLimits& limits = {});

}  // namespace tvq::app
