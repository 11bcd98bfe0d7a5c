#pragma once
// Installing a skin of the online catalogue: the catalogue is fetched again,
// the package comes from the skin's own source first, then the others, and
// only bytes whose SHA-256 matches the catalogue's are kept. They are
// written into a private folder made for this install under the staging
// root (owner-only, a fresh name, never an existing entry followed) and
// handed to the skin store's importer; the folder goes afterwards, whatever
// happened. Blocking; no lock. Log target zorv_tessarin_lib::app::codex_theme.

#include <expected>
#include <string_view>

#include "records/skin_store_records.h"
#include "src/app/skins/skin_catalog.h"

namespace tvq::app {

// Refusals before any package request: "目录中没有该皮肤: {}" and, for a
// skin not cleared for redistribution, the licence text. Then per source the
// download's failure or "{} 返回的皮肤包校验失败", all of them in
// "所有皮肤包源均不可用: {}"; Internal "写入临时包失败: {}"; the store's and
// the importer's errors.
std::expected<records::ThemeSummary, ManagerError> install_online_skin(const CatalogSources& sources,
                                                                       std::string_view skin_id);
std::expected<records::ThemeSummary, ManagerError> install_online_skin(std::string_view skin_id);

}  // namespace tvq::app
