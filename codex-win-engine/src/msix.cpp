/*
 * Reads AppxManifest.xml out of an MSIX archive, extracts the package identity and dependencies,
 * and checks that identity against the Codex package. The read functions load the manifest text
 * from the file and hand it to the parse functions, which also accept text obtained elsewhere. The
 * resulting PackageIdentity is then passed by the caller to validate_msix_identity or
 * msix_package_full_name, which repeat the name check and do not rely on each other. Errors come
 * back as values, and the archive is opened anew for each read.
 */
#include "codex-win-engine/src/msix.h"

#include <array>

#include <fmt/format.h>

#include "codex-win-engine/src/appx_xml.h"
#include "common/utf8.h"
#include "common/zip_reader.h"
#include "logging/log.h"

namespace tvq::win_engine {
namespace {

constexpr std::string_view manifest_entry = "AppxManifest.xml";
// A real manifest is a few kilobytes; the cap keeps a hostile package from
// claiming memory.
constexpr std::uint64_t max_manifest_bytes = 16u << 20;

// The closing dot is part of the match: "Microsoft.VCLibs.140.00" is a framework,
// "Microsoft.VCLibsExtra" is not.
constexpr std::array<std::string_view, 4> framework_prefixes = {
    "Microsoft.VCLibs.", "Microsoft.WindowsAppRuntime.", "Microsoft.UI.Xaml.", "Microsoft.NET.Native."};

// Gives the manifest as valid UTF-8 text or an error whose wording names the step that failed.
std::expected<std::string, WinEngineError> read_manifest_text(const std::filesystem::path& package) {
  auto archive = common::zip::ZipArchive::open(package);
  if (!archive) {
    // Failing to open the file is an I/O error; other failures at this step mean the file is no
    // usable zip and count as manifest errors.
    if (archive.error().kind == common::zip::ZipError::Kind::open) {
      return std::unexpected(io_error_with_context("open MSIX", archive.error().message));
    }
    return std::unexpected(WinEngineError::msix_manifest(fmt::format("open MSIX zip: {}", archive.error().message)));
  }
  const auto index = archive->find(manifest_entry);
  if (!index) return std::unexpected(WinEngineError::msix_manifest("read AppxManifest.xml: entry not found"));
  auto reader = archive->open_entry(*index);
  if (!reader) {
    return std::unexpected(WinEngineError::msix_manifest(fmt::format("read AppxManifest.xml: {}", reader.error().message)));
  }
  // The limit works out at 16 * 1,048,576 = 16,777,216 bytes.
  auto text = reader->read_rest(max_manifest_bytes);
  if (!text) {
    return std::unexpected(WinEngineError::msix_manifest(fmt::format("decode AppxManifest.xml: {}", text.error().message)));
  }
  // The text is checked before the XML reader sees it. A UTF-16 manifest with a byte order mark
  // stops here, because the bytes FE and FF do not occur in UTF-8.
  if (!common::is_valid_utf8(*text)) {
    return std::unexpected(WinEngineError::msix_manifest("decode AppxManifest.xml: invalid UTF-8"));
  }
  return std::move(*text);
}

// Wraps the XML reader's plain error text in a WinEngineError for the two parse functions that
// report failures.
std::expected<std::vector<appx_xml::Element>, WinEngineError> read_elements(std::string_view manifest) {
  auto elements = appx_xml::read_elements(manifest);
  if (!elements) return std::unexpected(WinEngineError::msix_manifest(fmt::format("AppxManifest.xml: {}", elements.error())));
  return std::move(*elements);
}

// A missing attribute and one of nothing but white space both give no value, so callers need not
// tell them apart. The trimmed view points into the local value and is copied before that goes
// away.
std::optional<std::string> trimmed_attribute(const appx_xml::Element& element, std::string_view name) {
  auto value = appx_xml::attribute(element, name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = common::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Folds ASCII letters only; the size test comes first and spares two lower-cased copies.
bool msix_name_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

bool is_package_version(std::string_view version) {
  int parts = 0;
  for (;;) {
    const auto dot = version.find('.');
    // Without a further dot the count is npos, and substr then takes the whole rest.
    const std::string_view part = version.substr(0, dot);
    if (part.empty()) return false;
    std::uint32_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps the sum from overflowing: the largest value reached is
      // 65535 * 10 + 9 = 655,359, however long the part is.
      if (value > 65535) return false;
    }
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    if (parts == 4) return false;
    // Drops the part and its dot; after "1.2.3." an empty rest remains, which the next round
    // refuses.
    version.remove_prefix(dot + 1);
  }
}

// An empty id passes, as a package without one is normal. The underscore is refused, since it
// separates the fields of the full name.
bool is_resource_id(std::string_view id) {
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

WinEngineError unexpected_name(const PackageIdentity& identity) {
  return WinEngineError::msix_manifest(
      fmt::format("unexpected package identity {}; expected {}", identity.name, codex_package_name));
}

std::expected<void, WinEngineError> check_identity(const PackageIdentity& identity, std::string_view expected_version,
                                                   std::optional<std::string_view> expected_architecture) {
  if (identity.name != codex_package_name) return std::unexpected(unexpected_name(identity));
  if (identity.version != expected_version) {
    return std::unexpected(WinEngineError::msix_manifest(
        fmt::format("unexpected package version {}; expected {}", identity.version, expected_version)));
  }
  if (!expected_architecture) return {};
  const std::string expected = common::ascii_lower(*expected_architecture);
  const std::string found = common::ascii_lower(identity.processor_architecture);
  bool matches = false;
  // The expected side may use an alias, the package side may not: "AMD64" accepts a package marked
  // x64 or neutral and refuses x86.
  if (expected == "x64" || expected == "amd64" || expected == "x86_64") {
    matches = found == "x64" || found == "neutral";
  } else if (expected == "arm64" || expected == "aarch64") {
    matches = found == "arm64" || found == "neutral";
  } else {
    // For other architectures only the same word will do, so an expected "x86" refuses a neutral
    // package.
    matches = found == expected;
  }
  if (matches) return {};
  return std::unexpected(WinEngineError::msix_manifest(
      fmt::format("unexpected architecture {}; expected {}", identity.processor_architecture, *expected_architecture)));
}

}  // namespace

std::expected<PackageIdentity, WinEngineError> read_msix_identity(const std::filesystem::path& package) {
  auto text = read_manifest_text(package);
  if (!text) return std::unexpected(text.error());
  auto identity = parse_appx_manifest(*text);
  if (!identity) return identity;
  TVQ_INFO(msix_log_target, "MSIX identity name={} version={} arch={}", identity->name, identity->version,
           identity->processor_architecture);
  return identity;
}

// Opens the package again rather than sharing the text with read_msix_identity, so the two can be
// called in either order.
std::expected<std::vector<MsixDependency>, WinEngineError> read_msix_dependencies(
    const std::filesystem::path& package) {
  auto text = read_manifest_text(package);
  if (!text) return std::unexpected(text.error());
  return parse_appx_dependencies(*text);
}

// The first Identity element decides: if it lacks a required attribute the parse fails, even if a
// later one is complete.
std::expected<PackageIdentity, WinEngineError> parse_appx_manifest(std::string_view manifest) {
  auto elements = read_elements(manifest);
  if (!elements) return std::unexpected(elements.error());
  for (const appx_xml::Element& element : *elements) {
    if (element.name != "Identity") continue;
    PackageIdentity identity;
    // Pairs attribute names with the fields they fill; the order settles which missing attribute
    // is reported. Values are stored untrimmed, and an empty one passes as present.
    const std::array<std::pair<std::string_view, std::string*>, 4> required = {{
        {"Name", &identity.name},
        {"Publisher", &identity.publisher},
        {"Version", &identity.version},
        {"ProcessorArchitecture", &identity.processor_architecture},
    }};
    for (const auto& [name, field] : required) {
      auto value = appx_xml::attribute(element, name);
      if (!value) return std::unexpected(WinEngineError::msix_manifest(fmt::format("Identity missing {}", name)));
      *field = std::move(*value);
    }
    // The one optional attribute; a blank value is stored as absent.
    identity.resource_id = trimmed_attribute(element, "ResourceId");
    return identity;
  }
  return std::unexpected(WinEngineError::msix_manifest("AppxManifest.xml missing Identity"));
}

// A manifest without dependencies gives an empty list, not an error.
std::expected<std::vector<MsixDependency>, WinEngineError> parse_appx_dependencies(std::string_view manifest) {
  auto elements = read_elements(manifest);
  if (!elements) return std::unexpected(elements.error());
  std::vector<MsixDependency> dependencies;
  for (const appx_xml::Element& element : *elements) {
    if (element.name != "PackageDependency") continue;
    auto name = trimmed_attribute(element, "Name");
    // An entry without a usable name is skipped, and the rest of the list is still returned.
    if (!name) continue;
    dependencies.push_back({std::move(*name), trimmed_attribute(element, "Publisher"),
                            trimmed_attribute(element, "MinVersion"),
                            trimmed_attribute(element, "ProcessorArchitecture")});
  }
  return dependencies;
}

// Calls the XML reader directly because a parse error is not reported here, only turned into no
// value.
std::optional<std::string> appx_entry_executable(std::string_view manifest) {
  auto elements = appx_xml::read_elements(manifest);
  if (!elements) return std::nullopt;
  for (const appx_xml::Element& element : *elements) {
    // Returns at the first Application even when it has no Executable; later ones are not tried.
    if (element.name == "Application") return appx_xml::attribute(element, "Executable");
  }
  return std::nullopt;
}

bool is_framework_package(std::string_view name) {
  // The shortest prefix, "Microsoft.VCLibs.", has 17 characters, so a name of 16 or fewer cannot
  // match.
  if (name.size() <= 16) return false;
  for (const std::string_view prefix : framework_prefixes) {
    if (name.size() >= prefix.size() && msix_name_iequals(name.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

// Keeps the document order and any duplicates, and copies the entries, so the input stays as it
// was.
std::vector<MsixDependency> framework_dependencies(const std::vector<MsixDependency>& dependencies) {
  std::vector<MsixDependency> frameworks;
  for (const MsixDependency& dependency : dependencies) {
    if (is_framework_package(dependency.name)) frameworks.push_back(dependency);
  }
  return frameworks;
}

// Adds logging around check_identity: an error line on a mismatch, an info line on success.
std::expected<void, WinEngineError> validate_msix_identity(const PackageIdentity& identity,
                                                           std::string_view expected_version,
                                                           std::optional<std::string_view> expected_architecture) {
  auto checked = check_identity(identity, expected_version, expected_architecture);
  if (!checked) {
    TVQ_ERROR(msix_log_target, "MSIX identity mismatch error={}", checked.error().display());
    return checked;
  }
  TVQ_INFO(msix_log_target, "MSIX identity validated name={} version={} arch={}", identity.name, identity.version,
           identity.processor_architecture);
  return {};
}

std::expected<std::string, WinEngineError> msix_package_full_name(const PackageIdentity& identity) {
  if (identity.name != codex_package_name) return std::unexpected(unexpected_name(identity));
  if (!is_package_version(identity.version)) {
    return std::unexpected(WinEngineError::msix_manifest(fmt::format("invalid package version {}", identity.version)));
  }
  // Unlike the host names in check_identity, aliases are not translated here: "amd64" is refused,
  // because the word goes into the full name as it stands.
  const std::string architecture = common::ascii_lower(common::trim_unicode(identity.processor_architecture));
  if (architecture != "neutral" && architecture != "arm64" && architecture != "x64" && architecture != "x86") {
    return std::unexpected(WinEngineError::msix_manifest(
        fmt::format("invalid package architecture {}", identity.processor_architecture)));
  }
  const std::string_view resource_id = identity.resource_id ? std::string_view(*identity.resource_id) : "";
  if (!is_resource_id(resource_id)) return std::unexpected(WinEngineError::msix_manifest("invalid package resource id"));
  return fmt::format("{}_{}_{}_{}_{}", identity.name, identity.version, architecture, resource_id, codex_publisher_id);
}

}  // namespace tvq::win_engine
