// The host side of the live settings bridge against a scripted DevTools
// page: how answers become outcomes and errors, what each operation
// evaluates and in which order, and the selection's log line. The scripts
// themselves run in a real page in native_settings_adapter_chromium_test.

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/native_settings_adapter.h"
#include "codex-theme-engine/src/renderer_settings.h"
#include "codex-theme-engine/tests/cdp_peers.h"
#include "codex-theme-engine/tests/devtools_fake.h"
#include "testing/log_capture.h"

namespace native_settings_adapter_test {

using nlohmann::json;
using tvq::records::JsOutcome;
using tvq::records::NativeSettingsSnapshot;
using tvq::records::SettingsList;
using tvq::theme::CdpSession;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::evaluated;
using tvq::theme::testing::reply_to;
using tvq::theme::testing::ScriptedWsPeer;
using tvq::theme::testing::ws_text;
using tvq::theme::testing::WsAction;

// Empty text stands for success, so a table can list passing and failing rows in one `error`
// column.
template <class T>
std::string error_text(const std::expected<T, tvq::theme::ThemeEngineError>& result) {
  return result ? std::string() : result.error().display();
}

// A page whose adapter script, read expression and write expressions each
// answer a value the test sets; it keeps every expression evaluated.
class ScriptedPage {
 public:
  // Tells the bridge's evaluations apart by their text. The read expression is fixed and is
  // compared whole; a write carries its payload, so it is known by the call inside it. Whatever is
  // left counts as the adapter script, so a new kind of expression would be given the selection's
  // answer.
  ScriptedPage()
      : peer_([this](int, const json& command) -> std::vector<WsAction> {
          // Other DevTools commands, such as those sent while connecting, get an empty reply and
          // are not recorded, so the expression counts cover evaluations alone.
          if (command.value("method", "") != "Runtime.evaluate") return {ws_text(reply_to(command, json::object()))};
          const std::string expression = command["params"]["expression"].get<std::string>();
          std::lock_guard lock(mutex_);
          // Recorded before the answer is chosen, so an evaluation that ends in an error or
          // exception is counted as well.
          evaluated_.push_back(expression);
          if (expression == tvq::theme::read_settings_expression()) return {answer(command, read_)};
          if (expression.find("api.write(") != std::string::npos) return {answer(command, write_)};
          return {answer(command, select_)};
        }) {}

  // An answer stays in force until it is replaced, for as many evaluations as come.
  void answer_select(json value) { set(select_, std::move(value)); }
  void answer_read(json value) { set(read_, std::move(value)); }
  void answer_write(json value) { set(write_, std::move(value)); }
  // Returns a copy taken under the lock, so a test can walk the list while the page goes on
  // answering.
  std::vector<std::string> expressions() {
    std::lock_guard lock(mutex_);
    return evaluated_;
  }

  // Throws instead of using an assertion because it runs in a fixture's member initialiser, where
  // gtest's fatal assertions cannot be used.
  CdpSession open(ClientPool& client) {
    const tvq::records::TargetInfo target{"P", "Codex", "app://codex/index.html", "page", peer_.url()};
    auto opened = client.run(CdpSession::connect(target, peer_.port()));
    if (!opened) throw std::runtime_error(opened.error().display());
    return std::move(*opened);
  }

 private:
  // A value, or (as {"throw": text}) an exception in the page.
  static WsAction answer(const json& command, const json& value) {
    // An object with a `throw` member is turned into DevTools' exception reply, so a page value
    // that really has such a member cannot be scripted here.
    if (value.is_object() && value.contains("throw")) {
      return ws_text(reply_to(command, {{"result", json::object()},
                                        {"exceptionDetails", {{"exception", {{"description", value["throw"]}}}}}}));
    }
    return ws_text(evaluated(command, value));
  }
  // `slot` must be one of the members guarded by `mutex_`, since the handler reads them under the
  // same lock.
  void set(json& slot, json value) {
    std::lock_guard lock(mutex_);
    slot = std::move(value);
  }

  // Guards the three answers and the list of expressions, which the test and the peer's handler
  // both use.
  std::mutex mutex_;
  // The defaults let each step succeed, so a test scripts just the step it is about: selection
  // finds a cached adapter, a read has no values and a write is accepted.
  json select_ = {{"ok", true}, {"cached", true}, {"adapter", "26.715"}, {"url", "app://codex/assets/s.js"}};
  json read_ = {{"ok", true}};
  json write_ = {{"ok", true}};
  std::vector<std::string> evaluated_;
  // Declared last so that it is built after the data its handler uses and destroyed before it;
  // moved up, a late command could reach members that are already gone.
  ScriptedWsPeer peer_;
};

// Member order matters: `session` is opened through `page` and `client`, so both must be declared
// above it, and it is destroyed before them.
class SettingsBridge : public ::testing::Test {
 protected:
  ClientPool client;
  ScriptedPage page;
  CdpSession session = page.open(client);
};

// Two kinds of failure are kept apart. A well-formed answer with `ok` false becomes a
// hot-import-unsupported error with the page's own text, or `unknown` when that text is missing or
// null. An answer of the wrong shape becomes a parse failure that names the mismatch. Both carry
// the step's label.
TEST(JsOutcomeOfAStep, AnswersBecomeOutcomesOrLabelledErrors) {
  const std::string label = "读取外观设置";
  struct Case {
    json value;
    std::string error;
  };
  const Case cases[] = {
      {json::parse(R"({"ok":true})"), ""},
      {json::parse(R"({"ok":true,"cached":false,"checked":7,"adapter":"26.707","url":"u"})"), ""},
      {json::parse(R"({"ok":false,"error":"api not initialized"})"),
       "cdp: hot-import-unsupported: 读取外观设置: api not initialized"},
      {json::parse(R"({"ok":false})"), "cdp: hot-import-unsupported: 读取外观设置: unknown"},
      {json::parse(R"({"ok":false,"error":null})"), "cdp: hot-import-unsupported: 读取外观设置: unknown"},
      {json::parse(R"({"error":"x"})"), "cdp: 读取外观设置: 结果解析失败: missing field `ok`"},
      {json::parse(R"({"ok":"yes"})"), "cdp: 读取外观设置: 结果解析失败: invalid type: string \"yes\", expected a boolean"},
      {json::parse(R"({"ok":true,"values":[1]})"),
       "cdp: 读取外观设置: 结果解析失败: invalid type: sequence, expected a map"},
      {json(nullptr), "cdp: 读取外观设置: 结果解析失败: invalid type: null, expected struct JsOutcome"},
      {json::parse(R"([true])"), "cdp: 读取外观设置: 结果解析失败: invalid type: sequence, expected struct JsOutcome"},
      {json("ok"), "cdp: 读取外观设置: 结果解析失败: invalid type: string \"ok\", expected struct JsOutcome"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(tvq::theme::js_outcome_from_value(c.value, label)), c.error) << c.value.dump();
  }
  // Picks the second row by position, so a row added above it would change what is checked. That
  // answer also carries `checked`, which does not stop it from parsing.
  const auto outcome = tvq::theme::js_outcome_from_value(cases[1].value, label);
  EXPECT_EQ(*outcome, (JsOutcome{true, std::nullopt, std::nullopt, "26.707", "u"}));
}

// An exception thrown in the page is reported by the evaluation itself and gets no step label,
// unlike an answer with `ok` false.
TEST_F(SettingsBridge, EvaluationFailuresPassThroughUnchanged) {
  page.answer_read({{"throw", "Error: boom"}});
  // The selection still has its default answer, so the error can only come from the read.
  const auto read = client.run(tvq::theme::read_appearance_settings(session, std::nullopt));
  EXPECT_EQ(error_text(read), "cdp: renderer evaluation failed: Error: boom");
  page.answer_select({{"throw", "TypeError: x"}});
  const auto selected = client.run(tvq::theme::select_settings_adapter(session, std::nullopt));
  EXPECT_EQ(error_text(selected), "cdp: renderer evaluation failed: TypeError: x");
}

// The log line fills its gaps one by one: no adapter gives `cached-unknown`, no url gives `cached`
// and no hint gives `unknown`. The third row has a url but no adapter, which shows that the first
// two do not depend on each other.
TEST_F(SettingsBridge, SelectionRunsTheAdapterScriptForTheHintAndLogsWhatServes) {
  struct Case {
    std::optional<std::string> hint;
    json answer;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, {{"ok", true}, {"cached", true}},
       "native settings adapter selected adapter=cached-unknown version_hint=unknown source=cached"},
      {"26.710.1",
       {{"ok", true}, {"cached", false}, {"adapter", "26.707"}, {"url", "app://codex/assets/setting-storage-a.js"},
        {"checked", 4}},
       "native settings adapter selected adapter=26.707 version_hint=26.710.1 "
       "source=app://codex/assets/setting-storage-a.js"},
      {"26.715.0", {{"ok", true}, {"cached", true}, {"url", "app://codex/m.js"}},
       "native settings adapter selected adapter=cached-unknown version_hint=26.715.0 source=app://codex/m.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new capture for each row, so the count of one line does not include earlier rows.
    tvq::testing::LogCapture log;
    page.answer_select(c.answer);
    // The page keeps its list for the whole test, so each row measures growth from here.
    const auto before = page.expressions().size();
    const auto selected = client.run(tvq::theme::select_settings_adapter(session, c.hint));
    ASSERT_TRUE(selected) << selected.error().display();
    const auto expressions = page.expressions();
    ASSERT_EQ(expressions.size(), before + 1);
    // The script takes a view of the hint; the text it points to belongs to the row and outlives
    // the call.
    std::optional<std::string_view> hint;
    if (c.hint) hint = *c.hint;
    EXPECT_EQ(expressions.back(), tvq::theme::settings_adapter_script(hint));
    EXPECT_EQ(log.count(c.line), 1u);
    const auto entries = log.entries();
    // Exactly one entry in total: the selection must not log anything beside its summary line.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].target, "codex_theme_engine::native_hot");
    EXPECT_EQ(entries[0].level, tvq::log::Level::Info);
  }

  // A page without Codex's settings module: the script's own text, labelled.
  page.answer_select({{"ok", false}, {"error", "no settings module (26.715, 26.707) in 3 scripts"}});
  EXPECT_EQ(error_text(client.run(tvq::theme::select_settings_adapter(session, std::nullopt))),
            "cdp: hot-import-unsupported: 定位设置接口: no settings module (26.715, 26.707) in 3 scripts");
}

// A read costs two evaluations, the adapter script and then one expression that fetches the five
// keys together, so the values come from one answer of the page.
TEST_F(SettingsBridge, ReadingSelectsThenReadsTheFiveKeysInOneEvaluation) {
  struct Case {
    json answer;
    NativeSettingsSnapshot snapshot;
  };
  // The expected result of the third row. The null dark chrome and the unknown key drop out and
  // the missing dark id stays empty, while the null inside the light chrome is kept and the
  // numeric id 7 passes as it is.
  NativeSettingsSnapshot some;
  some.appearance_theme = "dark";
  some.light_chrome = json::parse(R"({"surface":"#ffffff","fonts":{"ui":null}})");
  some.light_code_id = json(7);
  // The first two rows show that a missing `values` and an empty one mean the same: nothing is
  // stored.
  const Case cases[] = {
      {{{"ok", true}}, NativeSettingsSnapshot{}},
      {{{"ok", true}, {"values", json::object()}}, NativeSettingsSnapshot{}},
      {{{"ok", true},
        {"values",
         {{"appearanceTheme", "dark"},
          {"appearanceDarkChromeTheme", nullptr},
          {"appearanceLightChromeTheme", some.light_chrome.value()},
          {"appearanceLightCodeThemeId", 7},
          {"somethingElse", "x"}}}},
       some},
  };
  for (const auto& c : cases) {
    page.answer_read(c.answer);
    const auto before = page.expressions().size();
    const auto read = client.run(tvq::theme::read_appearance_settings(session, "26.712.0"));
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, c.snapshot) << c.answer.dump();
    const auto expressions = page.expressions();
    ASSERT_EQ(expressions.size(), before + 2);
    // The order is the point: the read expression depends on the global that the adapter script
    // makes sure of.
    EXPECT_EQ(expressions[before], tvq::theme::settings_adapter_script("26.712.0"));
    EXPECT_EQ(expressions[before + 1], tvq::theme::read_settings_expression());
  }
  // Compared as compact JSON text, so a missing, extra or reordered key fails.
  EXPECT_NE(tvq::theme::read_settings_expression().find(
                R"(["appearanceTheme","appearanceDarkChromeTheme","appearanceLightChromeTheme",)"
                R"("appearanceDarkCodeThemeId","appearanceLightCodeThemeId"])"),
            std::string::npos);

  // A failed selection reads nothing.
  page.answer_select({{"ok", false}, {"error", "none"}});
  const auto before = page.expressions().size();
  EXPECT_EQ(error_text(client.run(tvq::theme::read_appearance_settings(session, std::nullopt))),
            "cdp: hot-import-unsupported: 定位设置接口: none");
  // One evaluation instead of two: the read expression was not sent after the refused selection.
  EXPECT_EQ(page.expressions().size(), before + 1);
}

TEST_F(SettingsBridge, WritingSendsThePairsInOrderAfterTheSelectionAndNothingForAnEmptyList) {
  // An empty list succeeds at once, without even a selection, so it costs the page nothing.
  EXPECT_TRUE(client.run(tvq::theme::write_appearance_settings(session, {}, std::nullopt)));
  EXPECT_TRUE(page.expressions().empty());

  // The list keeps its order but the keys within an object do not: nlohmann's json sorts them, so
  // `surface` before `accent` here is sent as `accent` before `surface`. The theme is last and
  // must stay so in the payload.
  const SettingsList pairs = {{"appearanceDarkChromeTheme", json::parse(R"({"surface":"#000000","accent":"#ff0000"})")},
                              {"appearanceDarkCodeThemeId", "nord"},
                              {"appearanceTheme", "dark"}};
  ASSERT_TRUE(client.run(tvq::theme::write_appearance_settings(session, pairs, std::nullopt)));
  const auto expressions = page.expressions();
  // Two evaluations for three pairs: the whole list travels in one write expression.
  ASSERT_EQ(expressions.size(), 2u);
  EXPECT_EQ(expressions[0], tvq::theme::settings_adapter_script(std::nullopt));
  EXPECT_EQ(expressions[1], *tvq::theme::write_settings_expression(pairs));
  EXPECT_NE(expressions[1].find(R"([["appearanceDarkChromeTheme",{"accent":"#ff0000","surface":"#000000"}],)"
                                R"(["appearanceDarkCodeThemeId","nord"],["appearanceTheme","dark"]])"),
            std::string::npos)
      << expressions[1];

  // The page's text names the key that failed; the host adds only the step's label in front.
  page.answer_write({{"ok", false}, {"error", "appearanceTheme: Error: denied"}});
  EXPECT_EQ(error_text(client.run(tvq::theme::write_appearance_settings(session, pairs, std::nullopt))),
            "cdp: hot-import-unsupported: 写入外观设置: appearanceTheme: Error: denied");
}

// The payload is checked as a whole before anything is sent. In the first row the theme pair is
// valid, yet it is not written either, because the pair after it cannot be serialized.
TEST_F(SettingsBridge, AValueJsonCannotCarryIsRefusedBeforeAnyWrite) {
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte; NaN has no form
  // in JSON; FF cannot occur in UTF-8. Errors name the key, except in the last row, where the key
  // itself is the unreadable part.
  const std::pair<SettingsList, std::string> cases[] = {
      {{{"appearanceTheme", "dark"}, {"appearanceDarkChromeTheme", json{{"surface", std::string("\xC3\x28")}}}},
       "cdp: 写入负载序列化失败: appearanceDarkChromeTheme: text is not valid UTF-8"},
      {{{"appearanceLightChromeTheme", json{{"contrast", std::numeric_limits<double>::quiet_NaN()}}}},
       "cdp: 写入负载序列化失败: appearanceLightChromeTheme: number is not finite"},
      {{{std::string("appearance\xFF"), "dark"}}, "cdp: 写入负载序列化失败: a setting key is not valid UTF-8"},
  };
  for (const auto& [pairs, error] : cases) {
    const auto before = page.expressions().size();
    EXPECT_EQ(error_text(client.run(tvq::theme::write_appearance_settings(session, pairs, std::nullopt))), error);
    const auto expressions = page.expressions();
    // Serialization happens after the selection, so the adapter script has run by then but the
    // write expression has not.
    ASSERT_EQ(expressions.size(), before + 1) << "the selection only";
    EXPECT_EQ(expressions.back(), tvq::theme::settings_adapter_script(std::nullopt));
  }
}

}  // namespace native_settings_adapter_test
