/*
 * Reads release listings from JSON text through field tables, and writes the catalogue and the
 * local package choice as JSON text. The enumeration tables supply the words for the writing side
 * through the three text functions. Writing is done by hand, call by call, so the order of the
 * writer calls is the order of the keys in the output, and every begin needs its matching end.
 */
#include "records/release_records.h"

#include "records/record_reader.h"

namespace tvq::records {

// Texts are indexed by the enumerator's value: Windows is 1 and gives texts[1], "windows". A new
// enumerator needs its text at the same position, because enum_text does no bounds check. The two
// tables below follow the same rule.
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

// A digest that is missing or null leaves the optional empty, whereas a missing name, address or
// size refuses the asset, and with it the release that holds it.
template <>
struct RecordSchema<GithubAsset> {
  using S = GithubAsset;
  static constexpr std::string_view name = "struct GithubAsset";
  static constexpr std::array fields = {
      field<&S::name>("name", ReadRule::required),
      field<&S::browser_download_url>("browser_download_url", ReadRule::required),
      field<&S::size>("size", ReadRule::required),
      field<&S::digest>("digest", ReadRule::optional),
  };
};

// Without their keys, draft and prerelease stay false and assets stays empty, since those are the
// values a fresh GithubRelease holds. Only tag_name must be present.
template <>
struct RecordSchema<GithubRelease> {
  using S = GithubRelease;
  static constexpr std::string_view name = "struct GithubRelease";
  static constexpr std::array fields = {
      field<&S::tag_name>("tag_name", ReadRule::required),
      field<&S::draft>("draft", ReadRule::default_value),
      field<&S::prerelease>("prerelease", ReadRule::default_value),
      field<&S::published_at>("published_at", ReadRule::optional),
      field<&S::assets>("assets", ReadRule::default_value),
  };
};

std::string_view release_platform_text(ReleasePlatform platform) { return enum_text(platform); }
std::string_view release_arch_text(ReleaseArch arch) { return enum_text(arch); }
std::string_view release_format_text(ReleaseFormat format) { return enum_text(format); }

// Takes the same steps as read_text_as, for a list instead of a record. An empty array is a
// success with no releases.
std::expected<std::vector<GithubRelease>, RecordReadError> read_github_release_listing_text(
    std::string_view text) {
  JsonTextReader reader(text);
  std::vector<GithubRelease> releases;
  try {
    read_field(reader, releases);
    // Has to follow the read: it refuses text that goes on after the array with anything but
    // whitespace.
    reader.finish();
    return releases;
  } catch (const JsonTextReader::Failure& failure) {
    return std::unexpected(RecordReadError{failure.message});
  }
}

std::expected<GithubRelease, RecordReadError> read_github_release_text(std::string_view text) {
  return read_record_text<GithubRelease>(text);
}

std::string write_historical_release_catalog(const HistoricalReleaseCatalog& catalog) {
  std::string out;
  // Only a size guess to save reallocations: 3 releases reserve 128 + 3 * 256 = 896 bytes, and
  // longer output simply grows the string.
  out.reserve(128 + catalog.releases.size() * 256);
  JsonWriter w(out);
  w.begin_object();
  w.member("repository", catalog.repository);
  w.member("platform", release_platform_text(catalog.platform));
  w.member("architecture", release_arch_text(catalog.architecture));
  // A key whose value is an array or object is written alone, and the value must be opened right
  // after it.
  w.key("releases");
  w.begin_array();
  for (const auto& release : catalog.releases) {
    w.begin_object();
    w.member("tag", release.tag);
    w.member("version", release.version);
    w.member("publishedAt", release.published_at);
    w.key("assets");
    w.begin_array();
    for (const auto& asset : release.assets) {
      w.begin_object();
      w.member("name", asset.name);
      w.member("size", asset.size);
      // Taken from the asset itself, so it may differ from the catalogue's architecture written
      // above.
      w.member("architecture", release_arch_text(asset.architecture));
      w.member("format", release_format_text(asset.format));
      w.member("packageVersion", asset.package_version);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string write_local_package_selection(const std::optional<LocalPackageSelection>& selection) {
  // Must come before the dereference below, which is undefined on an empty optional. The result is
  // the JSON word null, not an empty string.
  if (!selection) return "null";
  const auto& s = *selection;
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  w.begin_object();
  w.member("path", s.path);
  w.member("fileName", s.file_name);
  w.member("size", s.size);
  w.member("releaseTag", s.release_tag);
  w.member("version", s.version);
  w.member("assetName", s.asset_name);
  w.member("architecture", release_arch_text(s.architecture));
  w.member("format", release_format_text(s.format));
  w.member("packageVersion", s.package_version);
  w.end_object();
  return out;
}

}  // namespace tvq::records
