#pragma once
// Which Codex version (and application name) an install folder or an .msix
// package holds, read from the package.json inside Codex's app.asar; and
// dotted versions as four numbers and as one sortable 64-bit key. Nothing
// here fails: a missing or damaged file yields nothing and the caller
// decides what that means.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/answers.h"

namespace tvq::win_engine {

// One to four dot-separated unsigned decimal parts (an optional leading
// '+'), missing trailing parts 0; nothing otherwise.
std::optional<std::array<std::uint64_t, 4>> parse_dotted_version(std::string_view text);

// Each part clamped to 65535, first part in the top 16 bits; 0 when the text
// is not a dotted version. Comparing keys compares versions part by part.
std::uint64_t version_key(std::string_view text);

inline constexpr std::string_view codex_app_name = "openai-codex-electron";
// Bounds on what an archive may make us read.
inline constexpr std::uint32_t max_asar_header_bytes = 16'777'216;
inline constexpr std::uint64_t max_package_json_bytes = 1'048'576;
inline constexpr std::uint64_t max_asar_entry_offset_in_package = 268'435'456;

// The trimmed, non-blank `version` (or `name`) of the first candidate
// archive of an install folder that has one.
std::optional<std::string> read_installed_app_version(const std::filesystem::path& install_folder);
std::optional<std::string> read_installed_app_name(const std::filesystem::path& install_folder);

// The trimmed version of the first app.asar inside an .msix package whose
// package.json names the Codex application.
std::optional<std::string> read_msix_app_version(const std::filesystem::path& package);

// resources/app.asar and the two program-files folders of the package's
// virtual file system, in that order; when none of the three exists, also
// the first app.asar a search of the folder finds.
std::vector<std::filesystem::path> app_asar_candidates(const std::filesystem::path& install_folder);
// The first entry named app.asar in the folder or down to six levels below.
std::optional<std::filesystem::path> find_app_asar(const std::filesystem::path& folder);

std::optional<PackageJson> read_asar_package_json(const std::filesystem::path& archive);

// The first JSON value that parses from a '{' of `bytes` on (what follows
// it is ignored); a '{' in the framing before the header costs one attempt.
std::optional<nlohmann::json> find_json_object(std::string_view bytes);

// An archive entry's `offset`: a string holding an unsigned decimal that
// fits 64 bits (an optional leading '+').
std::optional<std::uint64_t> asar_entry_offset(const nlohmann::json& entry);

// Where the archive's header puts package.json, as the entry states it.
struct AsarFileSpan {
  std::uint64_t offset = 0;  // from the end of the header block
  std::uint64_t size = 0;
};
std::optional<AsarFileSpan> asar_package_json_span(const nlohmann::json& header);

}  // namespace tvq::win_engine
