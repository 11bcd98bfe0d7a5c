#pragma once
// Which Codex is installed: the registered MSIX package, or a portable copy
// in a folder. The everyday questions never fail: an answer that cannot be
// had is "no Codex here"; the uninstall asks the one that tells the two
// apart. Log target codex_win_engine::sys.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/error.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::InstalledWindowsCodex;

inline constexpr std::string_view codex_app_payload_name = "openai-codex-electron";
inline constexpr std::string_view portable_version_placeholder = "0.0.0.0";

// Whole seconds since 1970 of the entry's last change (links followed);
// nothing when it cannot be read or lies before 1970.
std::optional<std::uint64_t> modified_unix_seconds(const std::filesystem::path& path);

// The portable Codex in the folder, or nothing (every reason but a missing
// entry executable is logged at debug).
std::optional<InstalledWindowsCodex> inspect_portable_root(std::string_view folder);

// The script of the installed-package query, for the function below and tests.
std::string installed_msix_script();

// The registered MSIX Codex, nothing when none is registered, an error when
// PowerShell cannot say: a capability error when it did not run, an io error
// (the reader's words) when its answer does not read.
std::expected<std::optional<InstalledWindowsCodex>, WinEngineError> find_registered_msix_codex();

// The registered MSIX Codex; without one, or when PowerShell cannot say, the
// portable Codex in `portable_root`.
std::optional<InstalledWindowsCodex> query_installed_msix_codex(std::string_view portable_root);

}  // namespace tvq::win_engine
