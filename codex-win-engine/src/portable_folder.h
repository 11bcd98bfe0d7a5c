#pragma once
// Which file starts a portable Codex folder. A portable folder holds the
// application folder's contents at its top, so only names at the top count,
// compared ignoring ASCII case as Windows does.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tvq::win_engine {

inline constexpr std::string_view appx_manifest_name = "AppxManifest.xml";
inline constexpr std::string_view entry_executable_names[] = {"ChatGPT.exe", "Codex.exe"};

// The regular file (links followed) at the folder's top whose name equals
// `name` ignoring ASCII case, the exact spelling first. Only names the folder
// lists can match: a name holding separators, a drive or ".." finds nothing.
std::optional<std::filesystem::path> find_top_level_file(const std::filesystem::path& folder, std::string_view name);

// The executable the folder's AppxManifest.xml names (its base name, at the
// top) when the manifest names one; else ChatGPT.exe, else Codex.exe.
std::optional<std::filesystem::path> find_entry_executable(const std::filesystem::path& folder);

}  // namespace tvq::win_engine
