#pragma once
// The skin catalogue: `index.json` of a catalogue source (read from text)
// and the entries that `codex_theme_catalog` returns (compact form).
//
// Every text here is outside input. `id`, `themeId` (skin ids that become
// folder names), `pack` and `preview` (paths below the catalogue source) are
// only parsed: the catalogue client checks them against the skin-id pattern
// and the path rules before it uses them.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/read_error.h"

namespace tvq::records {

// Placement of the preview image; no field is read by the back end.
struct CatalogArt {
  std::optional<double> focus_x;
  std::optional<double> focus_y;
  std::optional<std::string> safe_area;
  std::optional<std::string> task_mode;
  friend bool operator==(const CatalogArt&, const CatalogArt&) = default;
};

// The `shadow` of a preview style that names none.
inline std::string default_preview_shadow() { return "soft"; }

// Style of the front end's preview; carried, never interpreted.
struct CatalogPreviewStyle {
  double opacity = 1.0;
  double blur = 0.0;
  double radius = 12.0;
  double border_alpha = 0.14;
  std::string shadow = default_preview_shadow();
  std::vector<std::string> parts;
  bool hover = false;
  bool focus_visible = false;
  friend bool operator==(const CatalogPreviewStyle&, const CatalogPreviewStyle&) = default;
};

struct CatalogSkin {
  std::string id;
  std::optional<std::string> theme_id;
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::optional<std::string> appearance;
  std::optional<std::string> license;
  std::vector<std::string> tags;
  std::optional<std::string> codex_verified;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string pack;
  std::string preview;
  std::optional<std::string> category;
  std::map<std::string, std::string> colors;
  std::optional<CatalogArt> art;
  std::optional<CatalogPreviewStyle> preview_style;
  std::optional<std::string> rights_status;
  bool installable = true;
  std::optional<std::string> source;
  std::optional<std::string> source_url;
  std::optional<std::string> source_package_url;
  std::string source_base;
  friend bool operator==(const CatalogSkin&, const CatalogSkin&) = default;
};

struct CatalogIndex {
  std::vector<CatalogSkin> skins;
  friend bool operator==(const CatalogIndex&, const CatalogIndex&) = default;
};

// The whole body of `index.json`; the first refused entry refuses it all.
std::expected<CatalogIndex, RecordReadError> read_catalog_index_text(std::string_view text);

// One entry, all 24 keys.
std::string write_catalog_skin(const CatalogSkin& skin);
// The result of `codex_theme_catalog`: a compact array, `[]` when empty.
std::string write_catalog_skins(const std::vector<CatalogSkin>& skins);

}  // namespace tvq::records
