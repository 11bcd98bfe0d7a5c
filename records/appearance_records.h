#pragma once
// Codex's five appearance settings as read before a try-on, and the try-on
// stash file that keeps them with the skin's id and the time.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::records {

// Each value exactly as Codex's settings store gave it (any JSON value);
// absent and `null` are the same.
struct NativeSettingsSnapshot {
  std::optional<nlohmann::json> appearance_theme;
  std::optional<nlohmann::json> dark_chrome;
  std::optional<nlohmann::json> light_chrome;
  std::optional<nlohmann::json> dark_code_id;
  std::optional<nlohmann::json> light_code_id;
  friend bool operator==(const NativeSettingsSnapshot&, const NativeSettingsSnapshot&) = default;
};

struct TryOnStash {
  std::string saved_at;  // "unix:{seconds}"
  std::string theme_id;
  NativeSettingsSnapshot settings;
  friend bool operator==(const TryOnStash&, const TryOnStash&) = default;
};

// The stash file's text: pretty, object keys of the values in byte order,
// no final line feed.
std::string write_try_on_stash(const TryOnStash& stash);
std::expected<TryOnStash, RecordReadError> read_try_on_stash_text(std::string_view text);

}  // namespace tvq::records
