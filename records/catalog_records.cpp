/*
 * Reads the skin catalogue from JSON text and writes its entries back as compact JSON. Reading is
 * driven by the schema tables, which nest: the index names skins, and a skin names its art and
 * preview style. Writing goes through hand-written functions that share one `JsonWriter` and
 * append in call order. Tables and writers use the same keys, so a new field needs a line in both
 * as well as a member in the struct.
 */
#include "records/catalog_records.h"

#include "records/json_writer.h"
#include "records/record_reader.h"
#include "records/skin_store_records.h"

namespace tvq::records {

// The specializations stand before `read_catalog_index_text`, because a template must be
// specialized before the first use that would instantiate it.
template <>
struct RecordSchema<CatalogArt> {
  using S = CatalogArt;
  static constexpr std::string_view name = "struct CatalogArt";
  static constexpr std::array fields = {
      field<&S::focus_x>("focusX", ReadRule::optional_default_absent),
      field<&S::focus_y>("focusY", ReadRule::optional_default_absent),
      field<&S::safe_area>("safeArea", ReadRule::optional_default_absent),
      field<&S::task_mode>("taskMode", ReadRule::optional_default_absent),
  };
};

// None of these members is optional in the struct, so they all use the default rule, unlike the
// art fields above, which can be absent.
template <>
struct RecordSchema<CatalogPreviewStyle> {
  using S = CatalogPreviewStyle;
  static constexpr std::string_view name = "struct CatalogPreviewStyle";
  static constexpr std::array fields = {
      field<&S::opacity>("opacity", ReadRule::default_value),
      field<&S::blur>("blur", ReadRule::default_value),
      field<&S::radius>("radius", ReadRule::default_value),
      field<&S::border_alpha>("borderAlpha", ReadRule::default_value),
      field<&S::shadow>("shadow", ReadRule::default_value),
      field<&S::parts>("parts", ReadRule::default_value),
      field<&S::hover>("hover", ReadRule::default_value),
      field<&S::focus_visible>("focusVisible", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<CatalogSkin> {
  using S = CatalogSkin;
  static constexpr std::string_view name = "struct CatalogSkin";
  // Short names for the two rules used below. Optional members take `absent` and plain members
  // take `fallback`; `id` alone is required, so it is the one key an entry can't leave out.
  static constexpr auto absent = ReadRule::optional_default_absent;
  static constexpr auto fallback = ReadRule::default_value;
  static constexpr std::array fields = {
      field<&S::id>("id", ReadRule::required),
      field<&S::theme_id>("themeId", absent),
      field<&S::name>("name", fallback),
      field<&S::description>("description", fallback),
      field<&S::version>("version", fallback),
      field<&S::author>("author", fallback),
      field<&S::appearance>("appearance", absent),
      field<&S::license>("license", absent),
      field<&S::tags>("tags", fallback),
      field<&S::codex_verified>("codexVerified", absent),
      field<&S::bytes>("bytes", fallback),
      field<&S::sha256>("sha256", fallback),
      field<&S::pack>("pack", fallback),
      field<&S::preview>("preview", fallback),
      field<&S::category>("category", absent),
      field<&S::colors>("colors", fallback),
      field<&S::art>("art", absent),
      field<&S::preview_style>("previewStyle", absent),
      field<&S::rights_status>("rightsStatus", absent),
      field<&S::installable>("installable", fallback),
      field<&S::source>("source", absent),
      field<&S::source_url>("sourceUrl", absent),
      field<&S::source_package_url>("sourcePackageUrl", absent),
      field<&S::source_base>("sourceBase", fallback),
  };
};

template <>
struct RecordSchema<CatalogIndex> {
  static constexpr std::string_view name = "struct CatalogIndex";
  static constexpr std::array fields = {
      field<&CatalogIndex::skins>("skins", ReadRule::default_value),
  };
};

// One call reads all levels. A failure anywhere comes back as the error of the whole index, not as
// a shortened list of skins.
std::expected<CatalogIndex, RecordReadError> read_catalog_index_text(std::string_view text) {
  return read_record_text<CatalogIndex>(text);
}

namespace {

void write_optional_double(JsonWriter& w, std::string_view key, const std::optional<double>& value) {
  // The key goes out first and must be followed by exactly one value, so a missing number is
  // written as `null` rather than left out.
  w.key(key);
  value ? w.double_value(*value) : w.null_value();
}

void write_art(JsonWriter& w, const std::optional<CatalogArt>& art) {
  w.key("art");
  // The key is already written, so this `null` completes the member before the early return.
  // Absent art gives `"art":null`, while art with no values set gives an object with four `null`
  // members.
  if (!art) return w.null_value();
  w.begin_object();
  write_optional_double(w, "focusX", art->focus_x);
  write_optional_double(w, "focusY", art->focus_y);
  w.member("safeArea", art->safe_area);
  w.member("taskMode", art->task_mode);
  w.end_object();
}

void write_preview_style(JsonWriter& w, const std::optional<CatalogPreviewStyle>& style) {
  w.key("previewStyle");
  // Same pattern as `write_art`. When a style is present its members are plain values, so none of
  // them needs a `null` case.
  if (!style) return w.null_value();
  w.begin_object();
  w.member("opacity", style->opacity);
  w.member("blur", style->blur);
  w.member("radius", style->radius);
  w.member("borderAlpha", style->border_alpha);
  w.member("shadow", style->shadow);
  w.member("parts", style->parts);
  w.member("hover", style->hover);
  w.member("focusVisible", style->focus_visible);
  w.end_object();
}

// Writes the object without a key in front, so the same function serves as the whole text in
// `write_catalog_skin` and as an array item in `write_catalog_skins`.
void write_skin(JsonWriter& w, const CatalogSkin& skin) {
  w.begin_object();
  w.member("id", skin.id);
  w.member("themeId", skin.theme_id);
  w.member("name", skin.name);
  w.member("description", skin.description);
  w.member("version", skin.version);
  w.member("author", skin.author);
  w.member("appearance", skin.appearance);
  w.member("license", skin.license);
  w.member("tags", skin.tags);
  w.member("codexVerified", skin.codex_verified);
  w.member("bytes", skin.bytes);
  w.member("sha256", skin.sha256);
  w.member("pack", skin.pack);
  w.member("preview", skin.preview);
  w.member("category", skin.category);
  // `write_color_table` gets no key, so it is written here. The two calls after it write their own
  // keys; a `w.key` before them would put two keys in a row.
  w.key("colors");
  write_color_table(w, skin.colors);
  write_art(w, skin.art);
  write_preview_style(w, skin.preview_style);
  w.member("rightsStatus", skin.rights_status);
  w.member("installable", skin.installable);
  w.member("source", skin.source);
  w.member("sourceUrl", skin.source_url);
  w.member("sourcePackageUrl", skin.source_package_url);
  w.member("sourceBase", skin.source_base);
  w.end_object();
}

}  // namespace

std::string write_catalog_skin(const CatalogSkin& skin) {
  std::string out;
  // Only a first guess at the size; the string grows if an entry is longer.
  out.reserve(512);
  JsonWriter w(out);
  write_skin(w, skin);
  return out;
}

std::string write_catalog_skins(const std::vector<CatalogSkin>& skins) {
  std::string out;
  // Reserves about 512 bytes for each skin plus a fixed part, to save reallocations on long lists:
  // 10 skins reserve 128 + 5120 = 5248 bytes, and an empty list reserves 128.
  out.reserve(128 + skins.size() * 512);
  JsonWriter w(out);
  // The brackets are written outside the loop, so an empty list still gives a valid array.
  w.begin_array();
  for (const auto& skin : skins) write_skin(w, skin);
  w.end_array();
  return out;
}

}  // namespace tvq::records
