#pragma once
// Reading the AppX manifest of a Codex MSIX package (or of an unpacked
// package folder) and checking the package identity it declares. Reads
// only; nothing is kept between calls.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/codex_package.h"
#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/publisher_id.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::PackageIdentity;

struct MsixDependency {
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> min_version;
  std::optional<std::string> processor_architecture;
  friend bool operator==(const MsixDependency&, const MsixDependency&) = default;
};

inline constexpr std::string_view msix_log_target = "codex_win_engine::msix";

// The Identity of the package file's AppxManifest.xml.
std::expected<PackageIdentity, WinEngineError> read_msix_identity(const std::filesystem::path& package);
// Its PackageDependency elements in document order.
std::expected<std::vector<MsixDependency>, WinEngineError> read_msix_dependencies(
    const std::filesystem::path& package);

// The first Identity element of a manifest text.
std::expected<PackageIdentity, WinEngineError> parse_appx_manifest(std::string_view manifest);
std::expected<std::vector<MsixDependency>, WinEngineError> parse_appx_dependencies(std::string_view manifest);
// The Executable of the first Application element, as written; nothing when
// the text does not parse or that element has none.
std::optional<std::string> appx_entry_executable(std::string_view manifest);

// Whether a dependency is one of the system's framework packages (VCLibs,
// Windows App Runtime, UI Xaml, .NET Native), by name prefix, ASCII case.
bool is_framework_package(std::string_view name);
std::vector<MsixDependency> framework_dependencies(const std::vector<MsixDependency>& dependencies);

// The identity is the Codex package of `expected_version` built for the
// host's architecture (when one is given).
std::expected<void, WinEngineError> validate_msix_identity(const PackageIdentity& identity,
                                                           std::string_view expected_version,
                                                           std::optional<std::string_view> expected_architecture);

// "{name}_{version}_{arch}_{resource id}_{publisher id}".
std::expected<std::string, WinEngineError> msix_package_full_name(const PackageIdentity& identity);

}  // namespace tvq::win_engine
