#pragma once
// Share strings: one variant of a skin's native appearance with its code
// theme id, as "codex-theme-v1:" and compact JSON. Before every apply the
// skin runtime writes both variants and reads them back; a target that does
// not survive that unchanged (or carries no code theme ids) is refused.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

enum class ThemeVariant : std::uint8_t { Dark, Light };

std::string_view theme_variant_text(ThemeVariant variant);  // "dark", "light"

// The JSON after the prefix; `theme` holds the fields of a ChromeTheme
// (contrast read as 0..255, checked no further).
struct SharePayload {
  std::string code_theme_id;
  ChromeTheme theme;
  ThemeVariant variant = ThemeVariant::Dark;
  friend bool operator==(const SharePayload&, const SharePayload&) = default;
};

inline constexpr std::string_view share_prefix = "codex-theme-v1:";

std::expected<std::string, ThemeEngineError> encode_share_string(const NativeThemeTarget& target, ThemeVariant variant);
std::expected<SharePayload, ThemeEngineError> decode_share_string(std::string_view text, ThemeVariant expected);

struct ShareRoundTrip {
  ThemeVariant variant;
  std::string share_string;
};

// The read-back payload against the target's variant, field by field and
// texts byte for byte (the code theme id is not compared): "share round-trip
// mismatch for {variant}".
std::expected<void, ThemeEngineError> compare_share_payload(const SharePayload& read, const NativeThemeTarget& target,
                                                            ThemeVariant variant);

// Writes the variant, reads it back and compares the theme.
std::expected<ShareRoundTrip, ThemeEngineError> check_share_round_trip(const NativeThemeTarget& target,
                                                                       ThemeVariant variant);
// Dark, then light; the first failure stops.
std::expected<std::pair<ShareRoundTrip, ShareRoundTrip>, ThemeEngineError> check_share_round_trips(
    const NativeThemeTarget& target);

}  // namespace tvq::theme
