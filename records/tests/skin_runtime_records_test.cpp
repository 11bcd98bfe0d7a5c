/*
 * Checks the records exchanged while a skin is applied to a running app: probe and script results
 * read from parsed json, the theme status written as JSON, and the target list read straight from
 * text. The readers that take json values give plain messages, while the text reader adds line and
 * column. Most tests first run a table of inputs against expected errors, then compare whole
 * records to show what the accepted inputs turn into. Together they fix how objects and positional
 * arrays differ in defaults, length limits and unknown keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/skin_runtime_records.h"
#include "testing/non_utf8_path.h"

using namespace tvq::records;
using nlohmann::json;

namespace {

// Turns a read result into its message, with an empty string for success, so that one table can
// hold both accepted and refused inputs. It is a template because each reader returns a different
// result type.
template <class Read>
std::string error_of(const Read& read) {
  return read ? std::string() : read.error().message;
}

}  // namespace

TEST(ProbeResultFromValue, ObjectAndArrayForms) {
  // Each field has a default, so {} and [] both succeed. Leaving title out is fine, but an
  // explicit null is not. An array may be shorter than three elements but not longer.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"title":"Codex","href":"app://x","markers":{"a":true,"b":false,"c":true,"d":true},"codex":true})", ""},
      {R"({})", ""},
      {R"([])", ""},
      {R"(["t","h",true])", ""},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"codex":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["t","h",true,1])", "invalid length 4, expected fewer elements in array"},
      {R"("page")", "invalid type: string \"page\", expected struct ProbeResult"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_probe_result(json::parse(text))), error) << text;

  EXPECT_EQ(*read_probe_result(json::parse(R"({"codex":true})")), (ProbeResult{"", "", true}));
  // A short array fills the front fields and leaves the rest at their defaults, so codex is false
  // here.
  EXPECT_EQ(*read_probe_result(json::parse(R"(["t","h"])")), (ProbeResult{"t", "h", false}));
  // The markers object is empty, yet codex is still true: the value comes from its own key and is
  // not worked out from the markers.
  EXPECT_EQ(*read_probe_result(json::parse(R"({"title":"Codex","href":"app://x","markers":{},"codex":true})")),
            (ProbeResult{"Codex", "app://x", true}));
}

TEST(JsOutcomeFromValue, ObjectAndArrayForms) {
  // Here ok is the one required field, which is why [true] passes and [] fails. The other four may
  // be absent or null, and a sixth element is refused. Unknown keys such as "tried" and "version"
  // are ignored, but a known key with the wrong type, such as values given as a list, is an error.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"ok":false,"error":"no settings"})", ""},
      {R"({"error":"x"})", "missing field `ok`"},
      {R"({"ok":true,"adapter":"26.715","url":"app://m.js","tried":[],"version":"x"})", ""},
      {R"([true])", ""},
      {R"([true,null,null,null,null])", ""},
      {R"([])", "invalid length 0, expected struct JsOutcome with 5 elements"},
      {R"([true,null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"(["true"])", "invalid type: string \"true\", expected a boolean"},
      {R"({"ok":true,"values":[1]})", "invalid type: sequence, expected a map"},
      {R"({"ok":true,"adapter":5})", "invalid type: integer `5`, expected a string"},
      {R"(null)", "invalid type: null, expected struct JsOutcome"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_js_outcome(json::parse(text))), error) << text;

  EXPECT_EQ(*read_js_outcome(json::parse(R"({"ok":false,"error":"no settings"})")),
            (JsOutcome{false, "no settings", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*read_js_outcome(json::parse(R"([true,null,null,null,null])")), (JsOutcome{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Adapter and url land in the fourth and fifth members, leaving error and values unset.
  const auto adapter = read_js_outcome(json::parse(R"({"ok":true,"adapter":"26.715","url":"app://m.js","tried":[]})"));
  EXPECT_EQ(*adapter, (JsOutcome{true, std::nullopt, std::nullopt, "26.715", "app://m.js"}));
}

TEST(JsOutcomeFromValue, ValuesKeepNestedValuesInByteOrder) {
  // Kept as a parsed value so that a nested member can be compared with its source below. Member
  // values are mixed on purpose: a string, a nested object, a null and a number.
  const json value = json::parse(R"({"ok":true,"values":{
    "appearanceTheme":"dark",
    "appearanceDarkChromeTheme":{"surface":"#000000","fonts":{"ui":null,"code":"Mono"},"list":[1,[2,{}]]},
    "appearanceLightCodeThemeId":null,
    "Zeta":1.5}})");
  const auto read = read_js_outcome(value);
  ASSERT_TRUE(read) << read.error().message;
  // Values is optional, so it has to be present before the loop and the lookups dereference it.
  ASSERT_TRUE(read->values);
  std::vector<std::string> keys;
  for (const auto& [key, member] : *read->values) keys.push_back(key);
  // Order is by byte, not alphabetical in the everyday sense: uppercase Z (0x5A) sorts before
  // lowercase a (0x61). The other keys share the prefix "appearance" and are decided by D, L and
  // T.
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "appearanceDarkChromeTheme", "appearanceLightCodeThemeId",
                                            "appearanceTheme"}));
  EXPECT_EQ(read->values->at("appearanceDarkChromeTheme"), value["values"]["appearanceDarkChromeTheme"]);
  // A null member is kept under its key rather than dropped, so callers can tell a null setting
  // from an absent one.
  EXPECT_TRUE(read->values->at("appearanceLightCodeThemeId").is_null());
}

TEST(ThemeStatusWriter, KeysInOrderWithDaemonNullOrObject) {
  // Left untouched to fix the defaults: supported starts as true, the other flags as false, and
  // the theme, daemon and store directory as null.
  ThemeStatus fresh;
  EXPECT_EQ(*write_theme_status(fresh),
            R"({"supported":true,"activeTheme":null,"daemon":null,"cdpReady":false,"codexRunning":false,)"
            R"("nativeBackupPresent":false,"storeDir":null,"tryOnStash":false,"recoveryRequired":false})");

  ThemeStatus live;
  live.active_theme = "ink";
  // Positional order is running, port, theme id, stamp, connected targets, last error. Once set,
  // the daemon key holds a nested object in place of null.
  live.daemon = DaemonStatus{true, 9345, "ink", "s-1", 2, std::nullopt};
  live.cdp_ready = true;
  live.codex_running = true;
  live.native_backup_present = true;
  live.store_dir = std::filesystem::path("/home/u/themes");
  live.try_on_stash = true;
  live.recovery_required = true;
  EXPECT_EQ(*write_theme_status(live),
            R"({"supported":true,"activeTheme":"ink","daemon":{"running":true,"port":9345,"themeId":"ink",)"
            R"("stamp":"s-1","connectedTargets":2,"lastError":null},"cdpReady":true,"codexRunning":true,)"
            R"("nativeBackupPresent":true,"storeDir":"/home/u/themes","tryOnStash":true,"recoveryRequired":true})");

  // A stopped daemon keeps its port and still writes all six keys.
  live.daemon = DaemonStatus{false, 9345, std::nullopt, std::nullopt, 0, "cdp: CDP socket closed"};
  EXPECT_NE(write_theme_status(live)->find(R"("daemon":{"running":false,"port":9345,"themeId":null,"stamp":null,)"
                                           R"("connectedTargets":0,"lastError":"cdp: CDP socket closed"})"),
            std::string::npos);
}

TEST(ThemeStatusWriter, StoreDirThatIsNotUtf8FailsTheWrite) {
  ThemeStatus status;
  // JSON text has to be valid Unicode, so a path that cannot be expressed in UTF-8 makes the whole
  // write fail instead of yielding altered text. This is why the writer returns a result and not a
  // plain string.
  status.store_dir = tvq::testing::non_utf8_path("/home/u", "themes");
  const auto written = write_theme_status(status);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
}

TEST(TargetListFromText, EntriesAndRefusals) {
  // This reader works on the text itself, so it can report positions and see repeated keys, which
  // a parsed json object would already have merged. In the duplicate case column 15 is the closing
  // quote of the second "id"; in the six-element array column 31 is the extra 6. A top-level
  // object is refused at column 0, before its brace is counted.
  const std::pair<const char*, std::string> cases[] = {
      {R"([{"id":"A","type":"page"}])", ""},
      {R"([{"id":"A","faviconUrl":"x","devtoolsFrontendUrl":"/f"}])", ""},
      {R"([])", ""},
      {R"([["A","t","u","page","ws://127.0.0.1:9345/devtools/page/A"]])", ""},
      {R"([["A","t","u","page","ws://x",6]])", "trailing characters at line 1 column 31"},
      {R"([{"id":"A"},{"url":null}])", "invalid type: null, expected a string at line 1 column 23"},
      {R"([{"id":"A","id":"B"}])", "duplicate field `id` at line 1 column 15"},
      {R"({"id":"A"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([5])", "invalid type: integer `5`, expected struct TargetInfo at line 1 column 2"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_target_list_text(text)), error) << text;

  const auto list = read_target_list_text(
      R"([{"description":"","id":"A","title":"Codex","type":"page","url":"app://-/index.html",)"
      R"("webSocketDebuggerUrl":"ws://127.0.0.1:9345/devtools/page/A"},{"id":"B","type":"browser_ui"}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (TargetInfo{"A", "Codex", "app://-/index.html", "page", "ws://127.0.0.1:9345/devtools/page/A"}));
  // The second entry gave only id and type, so title, url and the socket address read as empty
  // strings. The unknown "description" in the first entry leaves no trace.
  EXPECT_EQ((*list)[1], (TargetInfo{"B", "", "", "browser_ui", ""}));
}
