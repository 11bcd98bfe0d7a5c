#pragma once
// Codex's five appearance settings as read before a try-on, and the try-on
// stash file that keeps them with the skin's id and the time.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::records {

// One of Codex's renderer settings and the value to write under its key.
struct SettingPair {
  std::string key;
  nlohmann::json value;
  friend bool operator==(const SettingPair&, const SettingPair&) = default;
};

// In the order the hot path writes them.
using SettingsList = std::vector<SettingPair>;

// Each value exactly as Codex's settings store gave it (any JSON value). The
// stash file reads `null` as absent; in memory a present `null` is a value
// Codex held and is written back as `null`.
struct NativeSettingsSnapshot {
  std::optional<nlohmann::json> appearance_theme;
  std::optional<nlohmann::json> dark_chrome;
  std::optional<nlohmann::json> light_chrome;
  std::optional<nlohmann::json> dark_code_id;
  std::optional<nlohmann::json> light_code_id;

  // The values held, under Codex's keys: dark chrome, light chrome, dark
  // and light code theme ids, the appearance mode last.
  SettingsList to_settings() const;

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
