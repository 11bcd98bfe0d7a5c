/*
 * Takes a skin id through a fixed sequence: fetch the merged catalogue, find the entry, download a
 * package whose digest matches, write it to a staging folder and give that path to the importer.
 * Each step returns early with its ManagerError, so the next one works on a successful result. The
 * package is held in memory until its digest has matched, and reaches the disk after that. The
 * staging folder lives just long enough for the importer to read from it.
 */
#include "src/app/skins/online_skin_install.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/import.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/core/name_text.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/skin_store.h"
#include "src/app/core/staging.h"
#include "platform/durable_files.h"
#include "platform/private_folders.h"
#include "platform/process_info.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using records::CatalogSkin;

constexpr std::string_view not_redistributable_text =
    "该 Sorvane 主题的许可证尚未完成再分发确认，当前只提供预览和来源直链";

// The skin's own source first (when it is one of ours), then the others in
// list order.
std::vector<std::string> candidate_bases(const CatalogSources& sources, const std::string& source_base) {
  // With sources A, B, C and a source_base of B the order is B, A, C. A source_base that is not in
  // the list is ignored, which leaves A, B, C.
  std::vector<std::string> out;
  if (std::ranges::find(sources, source_base) != sources.end()) out.push_back(source_base);
  for (const std::string& base : sources) {
    if (base != source_base) out.push_back(base);
  }
  return out;
}

// Only the expected text is lowered, so the comparison relies on sha256_hex answering in lower
// case. A digest that cannot be computed counts as a mismatch.
bool digest_matches(std::string_view bytes, std::string_view expected) {
  const auto digest = common::sha256_hex(bytes);
  return digest && *digest == common::ascii_lower(expected);
}

std::expected<std::string, ManagerError> download_package(const CatalogSources& sources, const CatalogSkin& skin) {
  std::vector<std::string> failures;
  for (const std::string& base : candidate_bases(sources, skin.source_base)) {
    auto url = catalog_entry_url(sources, base, skin.pack);
    // A refused address ends the whole download instead of moving on: the bases all come from
    // `sources`, so the refusal can only concern `pack`, which is the same for every base.
    if (!url) return std::unexpected(std::move(url.error()));
    auto bytes = download_with_curl(*url, catalog_package_limits);
    if (!bytes) {
      failures.push_back(bytes.error().display());
      continue;
    }
    // `bytes` of the catalogue is only shown, never compared.
    if (!digest_matches(*bytes, skin.sha256)) {
      // A wrong digest is handled like a failed transfer, because the next source may still hold
      // the right bytes.
      failures.push_back(fmt::format("{} 返回的皮肤包校验失败", base));
      continue;
    }
    return std::move(*bytes);
  }
  // Reached when no candidate gave matching bytes; an empty source list ends here too, with no
  // failures to join.
  return std::unexpected(
      ManagerError::engine(fmt::format("所有皮肤包源均不可用: {}", join_catalog_failures(failures))));
}

ManagerError write_failure(std::string_view text) {
  return ManagerError::internal(fmt::format("写入临时包失败: {}", text));
}

// The id comes from the catalogue: it is made a plain name part, and the
// folder is new and ours alone, so nothing planted there is written through.
std::expected<fs::path, ManagerError> write_private_package(std::string_view skin_id, std::string_view bytes,
                                                            RemoveFolderOnExit& cleanup) {
  const auto root = staging_root();
  if (!root) return std::unexpected(write_failure(root.error()));
  if (const auto ec = platform::create_private_folders(*root)) return std::unexpected(write_failure(ec.message()));
  const fs::path folder = *root / fresh_staging_name(StagingPrefix::SkinInstall);
  if (const auto ec = platform::create_fresh_private_folder(folder)) {
    return std::unexpected(write_failure(ec.message()));
  }
  // Set after the folder was created, so the guard is not pointed at an entry this call did not
  // make, and before the file is written, so a failed write still gets its folder removed.
  cleanup.folder = folder;
  std::string name = fmt::format("codexskin-online-{}-", platform::current_process_id());
  sanitize_name_component(skin_id, name);
  name += ".codexskin";
  const fs::path package = folder / name;
  if (const auto ec = platform::create_new_file(package, bytes, platform::FileAccess::OwnerOnly)) {
    return std::unexpected(write_failure(ec.message()));
  }
  return package;
}

}  // namespace

std::expected<records::ThemeSummary, ManagerError> install_online_skin(const CatalogSources& sources,
                                                                       std::string_view skin_id) {
  auto catalog = fetch_catalog_index(sources);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // The merged catalogue holds one entry per id, so the first match is the only one.
  const auto skin = std::ranges::find(*catalog, skin_id, &CatalogSkin::id);
  if (skin == catalog->end()) return std::unexpected(ManagerError::engine(fmt::format("目录中没有该皮肤: {}", skin_id)));
  if (!skin->installable) return std::unexpected(ManagerError::engine(std::string(not_redistributable_text)));
  auto bytes = download_package(sources, *skin);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  // Declared outside the block so that the result outlives the staging folder; both branches after
  // the import assign it.
  std::expected<records::ThemeSummary, ManagerError> imported;
  {
    // Starts out empty and is filled in by write_private_package. It has to stay alive across the
    // import, which reads the package by its path.
    RemoveFolderOnExit cleanup;
    auto package = write_private_package(skin_id, *bytes, cleanup);
    if (!package) return std::unexpected(std::move(package.error()));
    auto store = theme_store_dir(current_settings());
    if (!store) return std::unexpected(std::move(store.error()));
    auto result = theme::import_theme_package(*package, *store);
    if (result) {
      imported = std::move(*result);
    } else {
      imported = std::unexpected(ManagerError::engine(result.error().display()));
    }
  }
  // A failed import is logged here as well, with ok=false; the earlier returns skip this line.
  TVQ_INFO(codex_theme_log_target, "online skin install id={} version={} ok={}", skin_id, skin->version,
           imported.has_value());
  return imported;
}

std::expected<records::ThemeSummary, ManagerError> install_online_skin(std::string_view skin_id) {
  return install_online_skin(catalog_sources(), skin_id);
}

}  // namespace tvq::app
