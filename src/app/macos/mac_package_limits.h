#pragma once
// The bounds a macOS package (disk image or zip archive) and the bundle
// unpacked from it must keep. The defaults are the program's; tests pass
// small values to reach a bound cheaply.

#include <cstdint>

namespace tvq::app {

struct MacPackageLimits {
  std::uint64_t package_bytes = 2'147'483'648;    // the package file, 1 byte up to this
  std::uint64_t zip_entries = 200'000;            // entries of a zip archive, 1 up to this
  std::uint64_t zip_unpacked_bytes = 8'589'934'592;  // actual bytes of all zip entries
  std::uint64_t zip_link_bytes = 16'384;          // a symbolic link's target in a zip
  std::uint64_t tree_entries = 200'000;           // entries below an unpacked bundle
  std::uint64_t tree_bytes = 8'589'934'592;       // regular-file bytes below an unpacked bundle
};

// Room kept free beside every unpacked or copied bundle.
inline constexpr std::uint64_t mac_package_space_reserve = 536'870'912;

}  // namespace tvq::app
