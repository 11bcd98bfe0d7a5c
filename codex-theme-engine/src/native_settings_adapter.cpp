/*
 * Reads and writes the appearance settings by evaluating JavaScript in a page through a
 * CdpSession. Each operation runs the adapter script first, because the later expressions rely on
 * the page global and answer "api not initialized" without it. Every answer passes through one
 * check that turns a malformed or failed outcome into an error, so later steps see only outcomes
 * that are ok. Values travel to the page as JSON inside the script text and come back as an
 * outcome's `values`, from which the snapshot is built.
 */
#include "codex-theme-engine/src/native_settings_adapter.h"

#include <utility>

#include <fmt/format.h>

#include "codex-theme-engine/src/renderer_settings.h"
#include "logging/log.h"
#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::theme {
namespace {

constexpr std::string_view native_hot_log = "codex_theme_engine::native_hot";

// The page's exception as a text: an Error's message, anything else as
// JavaScript turns it into a string.
constexpr std::string_view thrown_text_function =
    "const thrownText = (error) => (error instanceof Error ? error.message : String(error));\n";

// A JSON array is also a JavaScript array literal, so the text can stand in the script as it is.
std::string key_list_json() {
  std::string out;
  records::JsonWriter w(out);
  w.begin_array();
  for (const auto key : appearance_setting_keys) w.string_value(key);
  w.end_array();
  return out;
}

}  // namespace

JsOutcomeResult js_outcome_from_value(const nlohmann::json& value, std::string_view label) {
  // Builds the error for an answer that cannot be read, apart from the one for an answer that was
  // read and reports failure.
  const auto unreadable = [&](std::string_view reason) {
    return std::unexpected(ThemeEngineError::cdp(fmt::format("{}: 结果解析失败: {}", label, reason)));
  };
  // The record reader also takes the array form; a page's answer must be an object.
  if (value.is_array()) return unreadable(records::invalid_type_message(records::describe_sequence(), "struct JsOutcome"));
  auto outcome = records::read_js_outcome(value);
  if (!outcome) return unreadable(outcome.error().message);
  if (!outcome->ok) {
    return std::unexpected(ThemeEngineError::cdp(
        fmt::format("hot-import-unsupported: {}: {}", label, outcome->error.value_or("unknown"))));
  }
  return std::move(*outcome);
}

boost::asio::awaitable<JsOutcomeResult> parse_js_outcome(CdpSession& session, std::string expression,
                                                         std::string_view label) {
  // Copied: the caller's text may not outlive the suspension.
  const std::string step(label);
  auto value = co_await session.evaluate(std::move(expression));
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return js_outcome_from_value(*value, step);
}

boost::asio::awaitable<JsOutcomeResult> select_settings_adapter(CdpSession& session,
                                                                std::optional<std::string> version_hint) {
  std::optional<std::string_view> hint;
  // The view points into `version_hint`, a parameter kept in the coroutine frame, so it stays
  // valid across the suspension; the log line below needs the string again.
  if (version_hint) hint = *version_hint;
  auto outcome = co_await parse_js_outcome(session, settings_adapter_script(hint), locate_settings_label);
  if (!outcome) co_return outcome;
  // An outcome may lack the adapter or the url and still count as selected; the log then shows the
  // cached wording.
  TVQ_INFO(native_hot_log, "native settings adapter selected adapter={} version_hint={} source={}",
           outcome->adapter.value_or("cached-unknown"), version_hint.value_or("unknown"),
           outcome->url.value_or("cached"));
  co_return outcome;
}

std::string read_settings_expression() {
  // Doubled braces come out as single ones; the two plain {} take the helper function and the key
  // list, in that order. The reads run one after another, and one that throws fails the whole
  // answer, so no partial set of values is returned.
  return fmt::format(R"((async () => {{
  {}  const api = window.__tvqThemeSettingsV1;
  if (!api || typeof api.read !== 'function') return {{ ok: false, error: 'api not initialized' }};
  const keys = {};
  const values = {{}};
  try {{
    for (const key of keys) values[key] = await api.read({{ key }});
  }} catch (error) {{
    return {{ ok: false, error: thrownText(error) }};
  }}
  return {{ ok: true, values }};
}})())",
                     thrown_text_function, key_list_json());
}

std::expected<std::string, ThemeEngineError> write_settings_expression(const records::SettingsList& settings) {
  std::string pairs;
  records::JsonWriter w(pairs);
  // An array of pairs rather than an object keeps the list order and any repeated key: a theme
  // setting of dark becomes the pair "appearanceTheme", "dark".
  w.begin_array();
  for (const auto& [key, value] : settings) {
    // Checked first: the writer would put such text in raw and such a number as null.
    if (!records::is_valid_utf8(key)) {
      return std::unexpected(ThemeEngineError::cdp("写入负载序列化失败: a setting key is not valid UTF-8"));
    }
    if (auto reason = records::unfaithful_json_reason(value)) {
      return std::unexpected(ThemeEngineError::cdp(fmt::format("写入负载序列化失败: {}: {}", key, *reason)));
    }
    w.begin_array();
    w.string_value(key);
    w.json_value(value);
    w.end_array();
  }
  w.end_array();
  // The try block sits inside the loop so that the error can name the key whose write threw. The
  // pairs go in as an argument, so braces in them are not read as format fields.
  return fmt::format(R"((async () => {{
  {}  const api = window.__tvqThemeSettingsV1;
  if (!api || typeof api.write !== 'function') return {{ ok: false, error: 'api not initialized' }};
  const pairs = {};
  for (const [key, value] of pairs) {{
    try {{
      await api.write({{ key }}, value);
    }} catch (error) {{
      return {{ ok: false, error: key + ': ' + thrownText(error) }};
    }}
  }}
  return {{ ok: true }};
}})())",
                     thrown_text_function, pairs);
}

records::NativeSettingsSnapshot snapshot_from_values(const records::JsOutcome& outcome) {
  const nlohmann::json::object_t empty;
  // `values` is a reference that may bind to `empty`, so `empty` must live as long as `take` is in
  // use.
  const auto& values = outcome.values ? *outcome.values : empty;
  const auto take = [&](std::string_view key) -> std::optional<nlohmann::json> {
    const auto found = values.find(std::string(key));
    // Null is treated like a missing key, so later code needs to test only for absence.
    if (found == values.end() || found->second.is_null()) return std::nullopt;
    return found->second;
  };
  records::NativeSettingsSnapshot snapshot;
  // The indexes follow appearance_setting_keys; reordering that array means changing these lines
  // as well.
  snapshot.appearance_theme = take(appearance_setting_keys[0]);
  snapshot.dark_chrome = take(appearance_setting_keys[1]);
  snapshot.light_chrome = take(appearance_setting_keys[2]);
  snapshot.dark_code_id = take(appearance_setting_keys[3]);
  snapshot.light_code_id = take(appearance_setting_keys[4]);
  return snapshot;
}

boost::asio::awaitable<std::expected<records::NativeSettingsSnapshot, ThemeEngineError>> read_appearance_settings(
    CdpSession& session, std::optional<std::string> version_hint) {
  // The hint serves only the selection; the read itself depends on nothing but the page global.
  if (auto selected = co_await select_settings_adapter(session, std::move(version_hint)); !selected) {
    co_return std::unexpected(std::move(selected.error()));
  }
  auto outcome = co_await parse_js_outcome(session, read_settings_expression(), read_settings_label);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return snapshot_from_values(*outcome);
}

boost::asio::awaitable<std::expected<void, ThemeEngineError>> write_appearance_settings(
    CdpSession& session, records::SettingsList settings, std::optional<std::string> version_hint) {
  if (settings.empty()) co_return std::expected<void, ThemeEngineError>{};
  if (auto selected = co_await select_settings_adapter(session, std::move(version_hint)); !selected) {
    co_return std::unexpected(std::move(selected.error()));
  }
  // Built after the adapter is selected but before anything is written, so a value that cannot be
  // carried leaves the settings as they were.
  auto expression = write_settings_expression(settings);
  if (!expression) co_return std::unexpected(std::move(expression.error()));
  if (auto outcome = co_await parse_js_outcome(session, std::move(*expression), write_settings_label); !outcome) {
    co_return std::unexpected(std::move(outcome.error()));
  }
  co_return std::expected<void, ThemeEngineError>{};
}

}  // namespace tvq::theme
