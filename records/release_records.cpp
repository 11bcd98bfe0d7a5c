#include "records/release_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct EnumSchema<ReleasePlatform> {
  static constexpr std::array<std::string_view, 2> texts = {"macos", "windows"};
};
template <>
struct EnumSchema<ReleaseArch> {
  static constexpr std::array<std::string_view, 2> texts = {"arm64", "x64"};
};
template <>
struct EnumSchema<ReleaseFormat> {
  static constexpr std::array<std::string_view, 3> texts = {"dmg", "zip", "msix"};
};

std::string_view release_platform_text(ReleasePlatform platform) { return enum_text(platform); }
std::string_view release_arch_text(ReleaseArch arch) { return enum_text(arch); }
std::string_view release_format_text(ReleaseFormat format) { return enum_text(format); }

}  // namespace tvq::records
