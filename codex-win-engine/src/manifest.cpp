/*
 * Turns the mirror's manifest JSON into the one WindowsReleaseInfo that suits a processor. The
 * host overloads settle on an architecture from the native machine, the environment or the build
 * target and pass it to parse_windows_manifest. That function reads the document, checks its
 * schema version, lets choose_entry pick an architecture entry and has release_info merge the
 * entry with the wider Windows and document values. The first failure ends the run and goes back
 * as a manifest error. Nothing is kept between calls.
 */
#include "codex-win-engine/src/manifest.h"

#include <fmt/format.h>

#include "codex-win-engine/src/answers.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/host_probe.h"

namespace tvq::win_engine {
namespace {

constexpr std::string_view manifest_log = "codex_win_engine::manifest";

// The architecture this program is built for.
constexpr std::string_view built_arch =
#if defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#else
    "x64";
#endif

// Returns a copy of the first value that is set; a present but empty string counts as set and
// stops the fallback.
template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

// The first key (byte order) naming the requested architecture decides.
std::expected<const WindowsArchitectureSource*, WinEngineError> choose_entry(const WindowsSource& source,
                                                                            const std::string& arch) {
  // Aliases can meet here: with both "amd64" and "x64" as keys, a request for x64 takes "amd64"
  // because it sorts first, and the "x64" entry is not looked at even when the first is not
  // downloadable.
  for (const auto& [key, entry] : source.architectures) {
    if (normalize_arch(key) != arch) continue;
    // An absent flag does not equal false, so an entry is refused only when the manifest says so
    // outright.
    if (entry.downloadable == false) {
      return std::unexpected(WinEngineError::manifest(
          fmt::format("Windows {} package is not available in the current mirror manifest", arch)));
    }
    return &entry;
  }
  // A manifest that lists architectures but not arm64 has no package to give; falling through
  // would hand an arm64 request the source-level one.
  if (!source.architectures.empty() && arch == "arm64") {
    return std::unexpected(
        WinEngineError::manifest("Windows arm64 package is not available in the current mirror manifest"));
  }
  // Null is a success: it tells release_info to use the source-level fields, as for an empty map
  // or for x64 without an entry.
  return nullptr;
}

std::expected<WindowsReleaseInfo, WinEngineError> release_info(const MirrorManifest& document,
                                                               const WindowsArchitectureSource* entry,
                                                               const std::string& arch) {
  const WindowsSource& source = document.sources.windows;
  // An empty entry stands in for a null one, so the fallback chains below need no separate case.
  const WindowsArchitectureSource none{};
  const WindowsArchitectureSource& e = entry ? *entry : none;
  WindowsReleaseInfo info;
  const auto package_version = first_of(e.version, source.version);
  if (!package_version) return std::unexpected(WinEngineError::manifest("missing Windows version"));
  const auto moniker = first_of(e.package_moniker, source.package_moniker);
  if (!moniker) return std::unexpected(WinEngineError::manifest("missing Windows packageMoniker"));
  info.package_version = *package_version;
  info.package_moniker = *moniker;
  // This chain cannot fail, because the package version checked above closes it. With no app
  // version at either level and a codexVersion of "1.2", the result is "1.2".
  info.version = first_of(first_of(e.app_version, source.app_version), document.codex_version)
                     .value_or(info.package_version);
  info.released_at = first_of(first_of(e.last_modified, source.last_modified), document.published_at);
  // Architecture, length and etag come from one level and are not mixed: an entry without
  // contentLength leaves the length unset instead of borrowing the source's figure.
  if (entry) {
    info.architecture = e.architecture.value_or(arch);
    info.content_length = e.content_length;
    info.etag = e.etag;
    info.selected_architecture = arch;
  } else {
    info.architecture = source.architecture;
    info.content_length = source.content_length;
    info.etag = source.etag;
  }
  const std::optional<WindowsUpdateManifest>& update = source.update_manifest;
  // The update manifest's id wins over productId, which also serves when there is no update
  // manifest.
  info.store_product_id = first_of(update ? update->store_product_id : std::nullopt, source.product_id);
  info.package_identity = update ? update->package_identity : std::nullopt;
  return info;
}

}  // namespace

std::optional<std::string> normalize_arch(std::string_view text) {
  const std::string name = common::ascii_lower(common::trim_unicode(text));
  if (name == "x64" || name == "amd64" || name == "x86_64") return "x64";
  if (name == "arm64" || name == "aarch64") return "arm64";
  return std::nullopt;
}

std::expected<WindowsReleaseInfo, WinEngineError> parse_windows_manifest(
    std::string_view text, const std::optional<std::string>& requested_arch) {
  TVQ_DEBUG(manifest_log, "parse Windows manifest start len={}", text.size());
  auto document = parse_engine_answer<MirrorManifest>(text);
  if (!document) {
    TVQ_WARN(manifest_log, "parse Windows manifest failed error={}", document.error().message);
    return std::unexpected(WinEngineError::manifest(fmt::format("json: {}", document.error().message)));
  }
  // Only 0 and 1 are refused; higher schema versions than 2 are read in the same way.
  if (document->schema_version < 2) {
    auto error = WinEngineError::manifest(fmt::format("unsupported schemaVersion {}", document->schema_version));
    TVQ_WARN(manifest_log, "parse Windows manifest failed error={}", error.display());
    return std::unexpected(std::move(error));
  }
  // An absent or unknown request, such as "x86", becomes x64 rather than an error.
  const std::string arch =
      (requested_arch ? normalize_arch(*requested_arch) : std::nullopt).value_or(std::string("x64"));
  auto entry = choose_entry(document->sources.windows, arch);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto info = release_info(*document, *entry, arch);
  if (!info) return info;
  TVQ_DEBUG(manifest_log, "parse Windows manifest succeeded version={} package_version={} package_moniker={} arch={}",
            info->version, info->package_version, info->package_moniker,
            info->architecture.value_or(std::string("unknown")));
  return info;
}

std::string detect_host_architecture(NativeMachine machine, const EnvLookup& env) {
  if (machine == NativeMachine::Amd64) return "x64";
  if (machine == NativeMachine::Arm64) return "arm64";
  // A value that is not valid UTF-8 is treated as unset, so the next variable gets its turn.
  const auto readable = [&env](std::string_view name) -> std::optional<std::string> {
    auto value = env(name);
    if (value && !common::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  // Windows sets this one in a 32-bit process on a 64-bit system, where PROCESSOR_ARCHITECTURE
  // names the emulated processor, so it has to be asked first.
  auto value = readable("PROCESSOR_ARCHITEW6432");
  if (!value) value = readable("PROCESSOR_ARCHITECTURE");
  // Only arm64 settles the matter here: "AMD64" falls through to the build target, so an arm64
  // build still answers arm64.
  if (value && normalize_arch(*value) == "arm64") return "arm64";
  return normalize_arch(built_arch) == "arm64" ? "arm64" : "x64";
}

std::expected<WindowsReleaseInfo, WinEngineError> parse_windows_manifest_for_host(std::string_view text,
                                                                                  NativeMachine machine,
                                                                                  const EnvLookup& env) {
  return parse_windows_manifest(text, detect_host_architecture(machine, env));
}

std::expected<WindowsReleaseInfo, WinEngineError> parse_windows_manifest_for_host(std::string_view text) {
  NativeMachine machine = NativeMachine::Other;
  // Other is kept for an unknown processor, which sends detect_host_architecture on to the
  // environment.
  switch (platform::native_cpu_arch()) {
    case platform::CpuArch::X64: machine = NativeMachine::Amd64; break;
    case platform::CpuArch::Arm64: machine = NativeMachine::Arm64; break;
    case platform::CpuArch::Other: break;
  }
  return parse_windows_manifest_for_host(text, machine,
                                         [](std::string_view name) { return platform::env_var(name); });
}

}  // namespace tvq::win_engine
