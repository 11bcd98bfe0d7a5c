// The settings bridge's scripts evaluated in a real page: the stand-in
// Codex's fixture window with the page global installed over an in-page map
// (so the adapter script answers from it), or with the global gone. Linux
// only (Chromium).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/native_settings_adapter.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "testing/chromium_page.h"
#include "testing/log_capture.h"

namespace native_settings_adapter_chromium_test {

using nlohmann::json;
using tvq::records::NativeSettingsSnapshot;
using tvq::records::SettingsList;
using tvq::theme::CdpSession;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::evaluate_in;
using tvq::theme::testing::StandInCodex;

constexpr std::string_view module_url = "app://codex/assets/setting-storage-Bx2.js";

// Success gives empty text, so comparing with an expected message also fails when the call
// unexpectedly succeeds.
template <class T>
std::string error_text(const std::expected<T, tvq::theme::ThemeEngineError>& result) {
  return result ? std::string() : result.error().display();
}

class SettingsBridgeInAPage : public ::testing::Test {
 protected:
  // Without a browser nothing is created and the pointers stay null; `SetUp` then skips each test
  // before it could use them.
  static void SetUpTestSuite() {
    if (tvq::testing::HeadlessChromium::missing_reason()) return;
    sandbox_ = new tvq::testing::Sandbox();
    client_ = new ClientPool();
    codex_ = new StandInCodex(*client_, sandbox_->root() / "codex", tvq::theme::testing::free_loopback_port(),
                              {"/index.html"});
  }
  static void TearDownTestSuite() {
    delete codex_;
    delete client_;
    delete sandbox_;
    codex_ = nullptr;
  }
  // The check has to come before the next line, which dereferences `codex_`.
  void SetUp() override {
    if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
    session_ = codex_->session(codex_->target("app://codex/index.html"));
  }
  // Also runs after a skip, when no session was opened, hence the test for one.
  void TearDown() override {
    if (session_) session_->close();
  }

  // The page global over a map holding `stored`; writing `failing` throws.
  // `described` gives it the adapter and module members.
  void install_global(const json& stored, std::string_view failing = "", bool described = true) {
    // The arguments go in as JSON dumps, which are valid JavaScript literals, so quotes in a value
    // cannot break the script. An empty `failing` becomes "", which matches no setting key, so no
    // write throws. `write` records the key before it may throw, so `__tvqWrites` lists attempts
    // and `__tvqStore` lists what was stored. Doubled braces are fmt's way of writing one.
    const std::string script = fmt::format(R"((() => {{
  const store = new Map(Object.entries({}));
  window.__tvqStore = store;
  window.__tvqWrites = [];
  window.__tvqThemeSettingsV1 = {{
    read: async (entry) => store.get(entry.key),
    write: async (entry, value) => {{
      window.__tvqWrites.push(entry.key);
      if (entry.key === {}) throw new Error('storage is read-only');
      store.set(entry.key, value);
    }},
  }};
  if ({}) Object.assign(window.__tvqThemeSettingsV1, {{ adapter: '26.715', url: {} }});
  return true;
}})())",
                                           stored.dump(), json(failing).dump(), described, json(module_url).dump());
    // A fatal failure here only leaves this helper; the calling test carries on.
    ASSERT_EQ(page(script), json(true));
  }
  // Looks at the page directly, past the bridge, so a test can check stored state without trusting
  // the code it is testing. Needs the session from `SetUp`.
  json page(const std::string& script) { return client_->run(evaluate_in(*session_, script)); }

  // Owned by the suite: made in `SetUpTestSuite` and freed in `TearDownTestSuite`.
  static tvq::testing::Sandbox* sandbox_;
  static ClientPool* client_;
  static StandInCodex* codex_;
  std::optional<CdpSession> session_;
};
tvq::testing::Sandbox* SettingsBridgeInAPage::sandbox_ = nullptr;
ClientPool* SettingsBridgeInAPage::client_ = nullptr;
StandInCodex* SettingsBridgeInAPage::codex_ = nullptr;

// Absence is decided by null, not by falsiness: the dark id 0 is kept, while the stored null for
// the light chrome and the light id that was never stored both come out empty. A null nested
// inside a value, like the ui font here, is data and stays.
TEST_F(SettingsBridgeInAPage, ReadingTakesTheFiveKeysFromTheGlobalAndNullOrUnknownIsAbsent) {
  const json dark_chrome = {{"surface", "#101010"}, {"fonts", {{"code", "Mono"}, {"ui", nullptr}}}};
  install_global({{"appearanceTheme", "dark"},
                  {"appearanceDarkChromeTheme", dark_chrome},
                  {"appearanceLightChromeTheme", nullptr},
                  {"appearanceDarkCodeThemeId", 0},
                  {"unrelated", "x"}});
  // Must exist before the read, since the selection inside it writes the line counted below.
  tvq::testing::LogCapture log;
  const auto read = client_->run(tvq::theme::read_appearance_settings(*session_, std::nullopt));
  ASSERT_TRUE(read) << read.error().display();
  NativeSettingsSnapshot expected;
  expected.appearance_theme = "dark";
  expected.dark_chrome = dark_chrome;
  expected.dark_code_id = 0;
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(log.count(fmt::format("native settings adapter selected adapter=26.715 version_hint=unknown source={}",
                                  module_url)),
            1u);

  // An older global without its description; nothing stored at all.
  install_global(json::object(), "", false);
  // With neither adapter nor url on the global, the log line falls back to `cached-unknown` and
  // `cached`.
  const auto empty = client_->run(tvq::theme::read_appearance_settings(*session_, "26.712.0"));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(*empty, NativeSettingsSnapshot{});
  EXPECT_EQ(log.count("native settings adapter selected adapter=cached-unknown version_hint=26.712.0 source=cached"),
            1u);
}

// The bridge writes the pairs one after another in list order and does not undo earlier ones when
// a later one fails. With the theme last, a failure before it leaves the old theme in force.
TEST_F(SettingsBridgeInAPage, PairsAreWrittenInOrderAndAFailingThirdWriteKeepsTheFirstTwo) {
  install_global({{"appearanceTheme", "light"}});
  const json chrome = {{"accent", "#3366ff"}, {"contrast", 60}};
  const SettingsList pairs = {{"appearanceDarkChromeTheme", chrome},
                              {"appearanceLightChromeTheme", chrome},
                              {"appearanceDarkCodeThemeId", "nord"},
                              {"appearanceTheme", "dark"}};
  ASSERT_TRUE(client_->run(tvq::theme::write_appearance_settings(*session_, pairs, std::nullopt)));
  EXPECT_EQ(page("window.__tvqWrites"), json({"appearanceDarkChromeTheme", "appearanceLightChromeTheme",
                                               "appearanceDarkCodeThemeId", "appearanceTheme"}));
  // Reads back through the bridge, so writing and reading are shown to agree on keys and value
  // shapes.
  const auto read = client_->run(tvq::theme::read_appearance_settings(*session_, std::nullopt));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->dark_chrome, chrome);
  EXPECT_EQ(read->dark_code_id, json("nord"));
  EXPECT_EQ(read->appearance_theme, json("dark"));

  // Installing again gives a fresh map and an empty write list, so the successful run above cannot
  // leak into these counts.
  install_global({{"appearanceTheme", "light"}}, "appearanceDarkCodeThemeId");
  EXPECT_EQ(error_text(client_->run(tvq::theme::write_appearance_settings(*session_, pairs, std::nullopt))),
            "cdp: hot-import-unsupported: 写入外观设置: appearanceDarkCodeThemeId: storage is read-only");
  // Of four pairs the third fails: three attempts are recorded and the fourth is never tried.
  EXPECT_EQ(page("window.__tvqWrites"),
            json({"appearanceDarkChromeTheme", "appearanceLightChromeTheme", "appearanceDarkCodeThemeId"}));
  // Only the first two chromes were stored, and the theme is still the `light` it started with.
  EXPECT_EQ(page("Object.fromEntries(window.__tvqStore)"),
            (json{{"appearanceTheme", "light"}, {"appearanceDarkChromeTheme", chrome}, {"appearanceLightChromeTheme", chrome}}));
}

TEST_F(SettingsBridgeInAPage, WithoutTheGlobalSelectionFailsAndTheScriptsAnswerApiNotInitialized) {
  ASSERT_EQ(page("delete window.__tvqThemeSettingsV1; true"), json(true));
  // Selection has to look for the settings module itself now, and this page has none for it to
  // find.
  const auto selected = client_->run(tvq::theme::select_settings_adapter(*session_, std::nullopt));
  const std::string error = error_text(selected);
  // Only the start of the message is fixed; what follows the adapter list is left open.
  EXPECT_TRUE(error.starts_with("cdp: hot-import-unsupported: 定位设置接口: settings module not found (adapters 26.715, 26.707; "))
      << error;
  // Reading runs the selection first and passes its error on, so both calls give the same text.
  EXPECT_EQ(error_text(client_->run(tvq::theme::read_appearance_settings(*session_, std::nullopt))), error)
      << "a failed selection reads nothing";
  // A failed selection must not leave a partly built global behind, or a later one would take it
  // as ready.
  EXPECT_EQ(page("typeof window.__tvqThemeSettingsV1"), json("undefined"));

  // Evaluates the read script directly, without the selection that would stop first, to reach the
  // script's own check for a missing global.
  EXPECT_EQ(error_text(client_->run(tvq::theme::parse_js_outcome(*session_, tvq::theme::read_settings_expression(),
                                                                tvq::theme::read_settings_label))),
            "cdp: hot-import-unsupported: 读取外观设置: api not initialized");
  const SettingsList pairs = {{"appearanceTheme", "dark"}};
  EXPECT_EQ(error_text(client_->run(tvq::theme::parse_js_outcome(*session_, *tvq::theme::write_settings_expression(pairs),
                                                                tvq::theme::write_settings_label))),
            "cdp: hot-import-unsupported: 写入外观设置: api not initialized");

  // A read that throws answers its message.
  install_global(json::object());
  // Replaces just `read` on a working global, so selection succeeds and the failure comes from the
  // read step. The error carries the bare message, without the `Error: ` prefix.
  ASSERT_EQ(page("window.__tvqThemeSettingsV1.read = async () => { throw new Error('settings locked'); }; true"),
            json(true));
  EXPECT_EQ(error_text(client_->run(tvq::theme::read_appearance_settings(*session_, std::nullopt))),
            "cdp: hot-import-unsupported: 读取外观设置: settings locked");
}

}  // namespace native_settings_adapter_chromium_test
