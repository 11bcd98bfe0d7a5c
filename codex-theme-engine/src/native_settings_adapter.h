#pragma once
// Codex's appearance settings read and written live, inside a Codex page,
// through the page global that the settings adapter script installs
// (`window.__tvqThemeSettingsV1`, wrapping Codex's own read and write). Every
// script answers a JsOutcome; every failure made here is a DevTools error
// ("cdp: ..."), a labelled one naming the step. Log target
// codex_theme_engine::native_hot.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/cdp_session.h"
#include "codex-theme-engine/src/theme_engine_error.h"
#include "records/appearance_records.h"
#include "records/skin_runtime_records.h"

namespace tvq::theme {

// The five keys, in the order they are always read.
inline constexpr std::array<std::string_view, 5> appearance_setting_keys = {
    "appearanceTheme", "appearanceDarkChromeTheme", "appearanceLightChromeTheme", "appearanceDarkCodeThemeId",
    "appearanceLightCodeThemeId"};

inline constexpr std::string_view locate_settings_label = "定位设置接口";
inline constexpr std::string_view read_settings_label = "读取外观设置";
inline constexpr std::string_view write_settings_label = "写入外观设置";

using JsOutcomeResult = std::expected<records::JsOutcome, ThemeEngineError>;

// An evaluated value as the outcome of the step named `label`: "{label}:
// 结果解析失败: {reason}" when it is no outcome, "hot-import-unsupported:
// {label}: {error or unknown}" when it says not ok.
JsOutcomeResult js_outcome_from_value(const nlohmann::json& value, std::string_view label);

// Evaluates `expression` in the page (evaluation failures pass unchanged)
// and reads its value as above.
boost::asio::awaitable<JsOutcomeResult> parse_js_outcome(CdpSession& session, std::string expression,
                                                         std::string_view label);

// Makes sure the page global exists (the adapter script answers from it
// once installed) and logs which adapter and module serve.
boost::asio::awaitable<JsOutcomeResult> select_settings_adapter(CdpSession& session,
                                                                std::optional<std::string> version_hint);

// The five settings in one evaluation; a missing or null value is absent.
boost::asio::awaitable<std::expected<records::NativeSettingsSnapshot, ThemeEngineError>> read_appearance_settings(
    CdpSession& session, std::optional<std::string> version_hint);

// The pairs in list order, in one evaluation; the first failing write ends
// it (the ones before it stay written) and is named in the error. An empty
// list evaluates nothing at all.
boost::asio::awaitable<std::expected<void, ThemeEngineError>> write_appearance_settings(
    CdpSession& session, records::SettingsList settings, std::optional<std::string> version_hint);

// The expressions, for tests that evaluate them where the global is gone.
std::string read_settings_expression();
// "写入负载序列化失败: {}" when a value cannot be carried as JSON.
std::expected<std::string, ThemeEngineError> write_settings_expression(const records::SettingsList& settings);

// The snapshot an outcome's `values` give.
records::NativeSettingsSnapshot snapshot_from_values(const records::JsOutcome& outcome);

}  // namespace tvq::theme
