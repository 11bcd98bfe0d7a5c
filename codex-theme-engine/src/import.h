#pragma once
// Skin packages (one zip per skin, `theme.json` at the archive root) become
// installed skins of a store folder. Everything is unpacked into a private
// staging folder inside the store under name, count and size limits, a
// Sorvane package is converted there, the result must load, and only then
// does it take the place of an installed skin of the same id. A package is
// outside input: every failure is a ThemePackage error and nothing outside
// the store is touched.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "codex-theme-engine/src/image.h"
#include "codex-theme-engine/src/theme_engine_error.h"
#include "codex-theme-engine/src/theme_store.h"
#include "common/zip_reader.h"
#include "platform/file_moves.h"

namespace tvq::theme {

inline constexpr std::uint64_t max_package_bytes = 52'428'800;
inline constexpr std::size_t max_package_entries = 500;
inline constexpr std::uint64_t max_unpacked_bytes = 104'857'600;

// The file steps an import takes inside the store, replaceable so a test can
// make one of them fail (tests run as root, where permissions cannot).
struct ImportFileSteps {
  std::function<std::error_code(const std::filesystem::path&)> create_folders;
  std::function<std::error_code(const std::filesystem::path&, std::string_view)> write_file;
  // The destination must be free: the swap never moves onto an existing
  // entry (Windows refuses that for folders).
  std::function<std::optional<platform::FileMoveError>(const std::filesystem::path&, const std::filesystem::path&)>
      rename_folder;
  std::function<std::optional<platform::FileMoveError>(const std::filesystem::path&)> remove_tree;
};

ImportFileSteps system_import_file_steps();

struct ImportSeams {
  ImportFileSteps files = system_import_file_steps();
  const ImageCodec* codec = &system_image_codec();  // for Sorvane packages
};

// The archive's records one per distinct stored name, in central-directory
// order; a repeated name's later record takes the earlier one's place.
std::vector<std::size_t> distinct_entries(const common::zip::ZipArchive& archive);

// Installs the package file into `store` and returns the installed skin's
// summary (its `dir` is `<store>/<id>`). Never deletes the package.
std::expected<ThemeSummary, ThemeEngineError> import_theme_package(const std::filesystem::path& package,
                                                                   const std::filesystem::path& store,
                                                                   const ImportSeams& seams = {});

// Unpacks, checks and swaps in; `staging` is left for the caller to remove.
std::expected<ThemeSummary, ThemeEngineError> extract_theme_package(const common::zip::ZipArchive& archive,
                                                                    const std::filesystem::path& staging,
                                                                    const std::filesystem::path& store,
                                                                    const ImportSeams& seams = {});

}  // namespace tvq::theme
