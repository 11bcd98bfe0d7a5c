/*
 * Models the mirror's JSON manifest and declares the functions that reduce its text to one
 * WindowsReleaseInfo. The structs nest from MirrorManifest through Sources and WindowsSource down
 * to the entries by architecture, and the RecordSchema specialisations at the end tie their
 * members to JSON keys and read rules. Most values are optional because an entry, the Windows
 * source or the document may supply them; parse_windows_manifest checks after reading that a
 * package version and a moniker were found at one of these levels.
 */
#pragma once
// Reads the mirror's release manifest and picks the Windows package meant for
// this machine's processor. Log target codex_win_engine::manifest.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/process.h"
#include "records/record_reader.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::WindowsReleaseInfo;

// Its store product id takes precedence over WindowsSource::product_id, while its package identity
// has no other source.
struct WindowsUpdateManifest {
  std::optional<std::string> store_product_id;
  std::optional<std::string> package_identity;
};

// Values for one processor. A version, app version, moniker or modification date missing here is
// taken from WindowsSource; architecture, length and etag are not.
struct WindowsArchitectureSource {
  std::optional<std::string> version;
  std::optional<std::string> app_version;
  std::optional<std::string> package_moniker;
  // When absent, the normalised architecture that was asked for is reported instead.
  std::optional<std::string> architecture;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> last_modified;
  std::optional<std::string> etag;
  std::optional<bool> downloadable;  // false: not offered
};

// Serves two ends: it fills gaps in a chosen architecture entry, and it describes the package by
// itself when no entry was chosen.
struct WindowsSource {
  std::optional<std::string> version;
  std::optional<std::string> app_version;
  std::optional<std::string> package_moniker;
  std::optional<std::string> architecture;
  // Used only when no architecture entry was chosen, like architecture and etag here.
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> last_modified;
  std::optional<std::string> etag;
  std::optional<std::string> product_id;
  std::optional<WindowsUpdateManifest> update_manifest;
  // Keys may be aliases such as "amd64"; they are normalised when compared, and the order decides
  // between two that mean the same.
  std::map<std::string, WindowsArchitectureSource> architectures;  // keys in byte order
};

struct Sources {
  WindowsSource windows;
};

struct MirrorManifest {
  // Must be at least 2, so the initial 0 would be refused as unsupported.
  std::uint64_t schema_version = 0;
  // Gives the release version when neither the entry nor the source has an app version, ahead of
  // the package version.
  std::optional<std::string> codex_version;
  // Last resort for the release date, after the modification dates of the entry and the source.
  std::optional<std::string> published_at;
  Sources sources;
};

// "x64", "arm64" or nothing, after trimming Unicode white space and
// lower-casing ASCII.
std::optional<std::string> normalize_arch(std::string_view text);

// Fails on unreadable JSON, an old schema, a package not on offer, or a missing version or
// moniker. A missing or unknown architecture is read as x64.
std::expected<WindowsReleaseInfo, WinEngineError> parse_windows_manifest(
    std::string_view text, const std::optional<std::string>& requested_arch);

// The process's native machine as Windows reports it.
enum class NativeMachine : std::uint8_t { Amd64, Arm64, Other, QueryFailed };

// "x64" or "arm64": the native machine, else PROCESSOR_ARCHITEW6432 (or,
// when unset, PROCESSOR_ARCHITECTURE) naming arm64, else the program's own.
std::string detect_host_architecture(NativeMachine machine, const EnvLookup& env);

// With this machine's processor and environment, asked afresh each call.
std::expected<WindowsReleaseInfo, WinEngineError> parse_windows_manifest_for_host(std::string_view text);
// Takes the machine and the environment from the caller, so the choice of architecture can be made
// without asking the real system.
std::expected<WindowsReleaseInfo, WinEngineError> parse_windows_manifest_for_host(std::string_view text,
                                                                                  NativeMachine machine,
                                                                                  const EnvLookup& env);

}  // namespace tvq::win_engine

namespace tvq::records {

// These specialisations sit in tvq::records because a template must be specialised in a namespace
// that encloses it, and they must be visible before the first read of a MirrorManifest. A new
// struct member is not read until it is also listed in its schema.
template <>
struct RecordSchema<win_engine::WindowsUpdateManifest> {
  using S = win_engine::WindowsUpdateManifest;
  static constexpr std::string_view name = "struct WindowsUpdateManifest";
  static constexpr std::array fields = {
      field<&S::store_product_id>("storeProductId", ReadRule::optional),
      field<&S::package_identity>("packageIdentity", ReadRule::optional),
  };
};

// Keys repeat those of WindowsSource on purpose, since release_info pairs the members of the two
// levels.
template <>
struct RecordSchema<win_engine::WindowsArchitectureSource> {
  using S = win_engine::WindowsArchitectureSource;
  static constexpr std::string_view name = "struct WindowsArchitectureSource";
  static constexpr std::array fields = {
      field<&S::version>("version", ReadRule::optional),
      field<&S::app_version>("appVersion", ReadRule::optional),
      field<&S::package_moniker>("packageMoniker", ReadRule::optional),
      field<&S::architecture>("architecture", ReadRule::optional),
      field<&S::content_length>("contentLength", ReadRule::optional),
      field<&S::last_modified>("lastModified", ReadRule::optional),
      field<&S::etag>("etag", ReadRule::optional),
      field<&S::downloadable>("downloadable", ReadRule::optional_default_absent),
  };
};

// The architectures map may end up empty; the source's own fields then describe the package,
// whichever processor was asked for.
template <>
struct RecordSchema<win_engine::WindowsSource> {
  using S = win_engine::WindowsSource;
  static constexpr std::string_view name = "struct WindowsSource";
  static constexpr std::array fields = {
      field<&S::version>("version", ReadRule::optional),
      field<&S::app_version>("appVersion", ReadRule::optional),
      field<&S::package_moniker>("packageMoniker", ReadRule::optional),
      field<&S::architecture>("architecture", ReadRule::optional),
      field<&S::content_length>("contentLength", ReadRule::optional),
      field<&S::last_modified>("lastModified", ReadRule::optional),
      field<&S::etag>("etag", ReadRule::optional),
      field<&S::product_id>("productId", ReadRule::optional),
      field<&S::update_manifest>("updateManifest", ReadRule::optional),
      field<&S::architectures>("architectures", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<win_engine::Sources> {
  using S = win_engine::Sources;
  static constexpr std::string_view name = "struct Sources";
  static constexpr std::array fields = {
      field<&S::windows>("windows", ReadRule::required),
  };
};

// The schema version and the sources are the required parts here; the other two only feed
// fallbacks.
template <>
struct RecordSchema<win_engine::MirrorManifest> {
  using S = win_engine::MirrorManifest;
  static constexpr std::string_view name = "struct MirrorManifest";
  static constexpr std::array fields = {
      field<&S::schema_version>("schemaVersion", ReadRule::required),
      field<&S::codex_version>("codexVersion", ReadRule::optional),
      field<&S::published_at>("publishedAt", ReadRule::optional),
      field<&S::sources>("sources", ReadRule::required),
  };
};

}  // namespace tvq::records
