/*
 * Pins down how settings are parsed, normalised, read from settings.json and written back. The
 * early tables call the parsers and normalize_settings on values in memory; the later ones put
 * real files in a sandbox folder, call load_settings or save_settings, and compare the whole
 * result. Expected settings are mostly written as changes to a fresh set of defaults, so a field
 * that a row does not mention is still checked. The last tests use the default data folder and run
 * loads while another thread saves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "records/settings_records.h"
#include "src/app/core/host.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "platform/path_text.h"
#include "src/tests/log_capture.h"
#include "src/tests/store_printers.h"
#include "testing/sandbox.h"

namespace settings_store_test {

namespace fs = std::filesystem;
using tvq::app::HostInfo;
using tvq::app::Platform;
using tvq::app::SettingsLoad;
using tvq::app::StoreStatus;
using tvq::records::AppSettings;
using tvq::records::ProxyMode;
using tvq::records::SkippedCodexUpdate;
using tvq::records::UpdateSource;
using tvq::testing::read_file;
using tvq::testing::write_file;

namespace {

// Install roots in these tests are server paths ("//srv/..."): normalisation
// judges a root by the running machine's rules, and such a path is absolute
// by Linux's and by Windows' (a Wine run).
const HostInfo linux_host = HostInfo::make(Platform::Linux, tvq::app::Arch::X64);
const HostInfo windows_host = HostInfo::make(Platform::Windows, tvq::app::Arch::X64);

// Log target that FileStates looks for among the captured entries, in rows that expect a log line.
constexpr std::string_view target = "zorv_tessarin_lib::app::settings_store";

// Lists the file names in a folder in sorted order. directory_iterator gives no fixed order, so
// without the sort two listings of an unchanged folder could differ. The folder must exist,
// because the iterator throws otherwise; FileStates therefore calls this only for rows that create
// it.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(tvq::platform::path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

AppSettings defaults() { return tvq::app::default_settings(linux_host); }

// Builds an expected value by applying one change to new defaults for the Linux host. Nothing is
// shared between calls, so one row cannot leak a change into the next.
AppSettings with(const std::function<void(AppSettings&)>& change) {
  AppSettings settings = defaults();
  change(settings);
  return settings;
}

}  // namespace

// Matching ignores case and surrounding white space, but the remaining word must match in full:
// "Mirror " gives Mirror, while "auto-mirror" is refused although it starts with a known name. The
// no-break space literal is split before "custom" because c is a hex digit and would otherwise be
// read as part of the \xA0 escape.
TEST(ParseUpdateSource, Table) {
  struct Case {
    std::string_view text;
    std::optional<UpdateSource> expected;
  } cases[] = {
      {"auto", UpdateSource::Auto},
      {"Mirror ", UpdateSource::Mirror},
      {"\tOFFICIAL\n", UpdateSource::Official},
      {"\xC2\xA0" "custom", UpdateSource::Custom},  // no-break space is white space too
      {"nightly", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"auto-mirror", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = tvq::app::parse_update_source(c.text);
    if (c.expected) {
      // ASSERT rather than EXPECT, since the next line dereferences the result and an empty one
      // must end the test first.
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // The untrimmed text matters for blank input: "   " has to come back as three spaces, not as
      // an empty string.
      EXPECT_EQ(parsed.error(), c.text) << "the error keeps the text untrimmed";
    }
  }
}

TEST(ParseProxyMode, Table) {
  struct Case {
    std::string_view text;
    std::optional<ProxyMode> expected;
  } cases[] = {
      {"system", ProxyMode::System}, {" Direct", ProxyMode::Direct}, {"CUSTOM", ProxyMode::Custom},
      {"socks", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = tvq::app::parse_proxy_mode(c.text);
    // Stops the test on a mismatch, so the branches below may read the value or the error
    // according to what the row expects.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
    if (!c.expected) {
      EXPECT_EQ(parsed.error(), c.text);
    }
  }
}

// The first append fills an empty optional without a separator; the separator comes in only when
// there is already text. load_settings notices that report several things at once show the same
// joining.
TEST(AppendSettingsNotice, JoinsWithFullWidthSemicolon) {
  std::optional<std::string> notice;
  tvq::app::append_settings_notice(notice, "a");
  EXPECT_EQ(notice, "a");
  tvq::app::append_settings_notice(notice, "b");
  // EF BC 9B is the UTF-8 form of the full-width semicolon. The literal is split because b is a
  // hex digit and would be taken into the \x9B escape.
  EXPECT_EQ(notice, "a\xEF\xBC\x9B" "b");
}

// Each row changes the defaults, normalises them and compares with the defaults plus the expected
// change, so an empty expected function means that the input falls back to the default. The
// interval is clamped to 60..604800 seconds: 0 and 5 become 60, 61 stays, and 10000000 becomes
// 604800. The install mode is matched exactly, so neither "Portable" nor "portable " is accepted,
// unlike the source and proxy names.
TEST(NormalizeSettings, Table) {
  struct Case {
    std::string_view name;
    HostInfo host;
    std::function<void(AppSettings&)> input;
    std::function<void(AppSettings&)> expected;  // applied to the defaults
  } cases[] = {
      {"defaults stay", linux_host, [](AppSettings&) {}, [](AppSettings&) {}},
      {"schema, signedOnly and autoCheck forced", linux_host,
       [](AppSettings& s) {
         // Schema 7 and signed_only false are missing from the expected change below, so both must
         // return to their defaults. auto_check disagrees with periodic_check here to show which
         // one wins.
         s.schema_version = 7;
         s.signed_only = false;
         s.auto_check = true;
         s.periodic_check = false;
       },
       [](AppSettings& s) {
         // auto_check takes the value of periodic_check: the input had true and false, and the
         // result is false for both.
         s.auto_check = false;
         s.periodic_check = false;
       }},
      {"interval 5", linux_host, [](AppSettings& s) { s.periodic_check_interval_seconds = 5; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 60; }},
      {"interval 0", linux_host, [](AppSettings& s) { s.periodic_check_interval_seconds = 0; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 60; }},
      {"interval 61", linux_host, [](AppSettings& s) { s.periodic_check_interval_seconds = 61; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 61; }},
      {"interval 10000000", linux_host, [](AppSettings& s) { s.periodic_check_interval_seconds = 10000000; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 604800; }},
      {"install mode Portable", linux_host, [](AppSettings& s) { s.windows_install_mode = "Portable"; },
       [](AppSettings&) {}},
      {"install mode portable", linux_host, [](AppSettings& s) { s.windows_install_mode = "portable"; },
       [](AppSettings& s) { s.windows_install_mode = "portable"; }},
      {"install mode with blank", linux_host, [](AppSettings& s) { s.windows_install_mode = "portable "; },
       [](AppSettings&) {}},
      {"relative install root", linux_host, [](AppSettings& s) { s.install_root = "codex"; }, [](AppSettings&) {}},
      {"absolute install root trimmed", linux_host, [](AppSettings& s) { s.install_root = "  //srv/codex \t"; },
       [](AppSettings& s) { s.install_root = "//srv/codex"; }},
      {"blank install root", linux_host, [](AppSettings& s) { s.install_root = "   "; }, [](AppSettings&) {}},
      {"custom source without address", linux_host,
       [](AppSettings& s) {
         // An address of blanks counts as none once trimmed. Both fields then go back to their
         // defaults, because a custom source has nothing to point at.
         s.source = UpdateSource::Custom;
         s.custom_url = "  ";
       },
       [](AppSettings&) {}},
      {"custom source with address", linux_host,
       [](AppSettings& s) {
         s.source = UpdateSource::Custom;
         s.custom_url = " https://example.org ";
       },
       [](AppSettings& s) {
         s.source = UpdateSource::Custom;
         s.custom_url = "https://example.org";
       }},
      {"custom proxy without address", linux_host, [](AppSettings& s) { s.proxy_mode = ProxyMode::Custom; },
       [](AppSettings&) {}},
      {"custom proxy with address", linux_host,
       [](AppSettings& s) {
         // The proxy follows the same rule as the source: Custom survives only with an address
         // that is not blank after trimming, and the trimmed form is what is kept.
         s.proxy_mode = ProxyMode::Custom;
         s.custom_proxy_url = "\thttp://127.0.0.1:8080\n";
       },
       [](AppSettings& s) {
         s.proxy_mode = ProxyMode::Custom;
         s.custom_proxy_url = "http://127.0.0.1:8080";
       }},
      {"skipped update kept and tidied", linux_host,
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{" Windows ", " stable ", " 1.2.3 ", 42}; },
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{"windows", "stable", "1.2.3", 42}; }},
      {"skipped update on macos", linux_host,
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{"MACOS", "t", "v", 0}; },
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{"macos", "t", "v", 0}; }},
      {"skipped update without version", linux_host,
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{"windows", "stable", "  ", 1}; },
       [](AppSettings&) {}},
      {"skipped update without target", linux_host,
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{"windows", "", "1.0", 1}; },
       [](AppSettings&) {}},
      {"skipped update for linux", linux_host,
       [](AppSettings& s) { s.skipped_codex_update = SkippedCodexUpdate{"linux", "stable", "1.0", 1}; },
       [](AppSettings&) {}},
      {"skins untouched", linux_host,
       [](AppSettings& s) {
         // Blanks around names and an empty, but present, theme folder must come through
         // unchanged; trimming them or turning "" into no value would fail this row.
         s.codex_theme = " dark ";
         s.codex_theme_dir = "";
         s.skin_groups = {{" g ", "", {}}};
       },
       [](AppSettings& s) {
         s.codex_theme = " dark ";
         s.codex_theme_dir = "";
         s.skin_groups = {{" g ", "", {}}};
       }},
  };
  for (const auto& c : cases) {
    AppSettings settings = tvq::app::default_settings(c.host);
    c.input(settings);
    tvq::app::normalize_settings(settings, c.host);
    AppSettings expected = tvq::app::default_settings(c.host);
    c.expected(expected);
    EXPECT_EQ(settings, expected) << c.name;
    // Normalising must be idempotent, because settings that were loaded, and so already
    // normalised, can be saved and normalised again on the next load. A rule that depended on the
    // order of its steps could settle only on the second pass, and this comparison would show it.
    AppSettings again = settings;
    tvq::app::normalize_settings(again, c.host);
    EXPECT_EQ(again, settings) << c.name << ": normalising twice changes nothing";
  }
}

TEST(NormalizeSettings, InstallRootFollowsThePathRulesOfTheRunningMachine) {
  // The host only picks the default; whether a root is absolute is decided by
  // the machine that runs, so a simulated Windows host keeps a local folder.
  const bool windows_runner = tvq::app::running_platform() == Platform::Windows;
  // An empty optional means that the root is refused and the host's default location takes its
  // place. "C:Codex" is relative to the current folder of a drive and "\Codex" has no drive, so
  // neither is absolute on Windows. Elsewhere a backslash is an ordinary character, so only roots
  // with a leading slash are kept.
  struct Case {
    std::string_view root;
    std::optional<std::string_view> kept_on_windows;  // none: the host's default
    std::optional<std::string_view> kept_elsewhere;
  } cases[] = {
      {"C:\\Codex", "C:\\Codex", std::nullopt},
      {"  d:/Apps/Codex ", "d:/Apps/Codex", std::nullopt},
      {"\\\\server\\share\\Codex", "\\\\server\\share\\Codex", std::nullopt},
      {"\\\\?\\C:\\Codex", "\\\\?\\C:\\Codex", std::nullopt},
      {"C:Codex", std::nullopt, std::nullopt},
      {"\\Codex", std::nullopt, std::nullopt},
      {"/Codex", std::nullopt, "/Codex"},
      {" /home/u/Codex\t", std::nullopt, "/home/u/Codex"},
      {"Codex", std::nullopt, std::nullopt},
      {"Applications/Codex.app", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"1:\\Codex", std::nullopt, std::nullopt},
  };
  // Runs all twelve roots under three simulated hosts. For a given root the kept text is the same
  // for each host; only the fallback location can differ.
  for (const HostInfo& host : {windows_host, linux_host, HostInfo::make(Platform::Macos, tvq::app::Arch::Arm64)}) {
    for (const auto& c : cases) {
      AppSettings settings = tvq::app::default_settings(host);
      settings.install_root = std::string(c.root);
      tvq::app::normalize_settings(settings, host);
      // The column is picked by the machine that runs the test, not by the host of the loop.
      const auto kept = windows_runner ? c.kept_on_windows : c.kept_elsewhere;
      const std::string expected = kept ? std::string(*kept) : tvq::app::default_codex_location(host);
      EXPECT_EQ(settings.install_root, expected) << c.root << " on " << host.label;
    }
  }
}

// Every way a user's settings files can be found, and what the load makes
// of them.
TEST(LoadSettings, FileStates) {
  // The source differs from the default auto on purpose: a result of Mirror proves that this text
  // was read, from the main file or the backup, and that the load did not just return defaults.
  constexpr std::string_view good_mirror = R"({"schemaVersion":1,"source":"mirror"})";
  constexpr std::string_view recovered = "settings.json 已从 .bak 备份恢复";
  constexpr std::string_view lost = "settings.json 损坏且 .bak 备份不可用，已使用默认配置";
  struct Case {
    std::string_view name;
    bool has_data_dir = true;
    bool create_folder = true;
    // No value means that the file is not created, while "" creates a file of zero bytes. The two
    // are different states: without a backup an absent file is a fresh start with status Ok,
    // whereas an empty file beside a good backup counts as damaged and is recovered.
    std::optional<std::string_view> file;
    std::optional<std::string_view> bak;
    StoreStatus status;
    std::optional<std::string_view> notice;
    // Tells whether a .bak file exists, not whether it can be used: the rows with "{" or "[1]" as
    // backup still expect true.
    bool backup_available;
    // Holds the refused source text. An empty string differs from no value: {"source":""} is
    // reported as unknown, while a file without the key is not. An unknown proxy mode falls back
    // to the default with no notice at all.
    std::optional<std::string_view> unknown_source;
    std::function<void(AppSettings&)> expected;
    // No value means that the row does not check the log, not that nothing is logged. In the line
    // break row the raw literal expects a backslash followed by n in the log, while the notice and
    // unknown_source keep the real line break.
    std::optional<std::pair<tvq::log::Level, std::string_view>> log;
  } cases[] = {
      {"no data folder", false, false, {}, {}, StoreStatus::Corrupt, "无法定位 settings.json 数据目录", false, {},
       [](AppSettings&) {},
       std::pair{tvq::log::Level::Error, "configuration corrupt which=settings detail=missing-data-dir"}},
      {"missing folder", true, false, {}, {}, StoreStatus::Ok, {}, false, {}, [](AppSettings&) {}, {}},
      {"fresh folder", true, true, {}, {}, StoreStatus::Ok, {}, false, {}, [](AppSettings&) {}, {}},
      {"good file", true, true, good_mirror, {}, StoreStatus::Ok, {}, false, {},
       [](AppSettings& s) { s.source = UpdateSource::Mirror; }, {}},
      {"good file, corrupt backup", true, true, good_mirror, "{", StoreStatus::Ok, {}, true, {},
       [](AppSettings& s) { s.source = UpdateSource::Mirror; }, {}},
      {"file deleted, good backup", true, true, {}, good_mirror, StoreStatus::Recovered, recovered, true, {},
       [](AppSettings& s) { s.source = UpdateSource::Mirror; },
       std::pair{tvq::log::Level::Warn, "configuration recovered from backup which=settings detail=settings.json"}},
      {"corrupt file, good backup", true, true, R"({"source":)", good_mirror, StoreStatus::Recovered, recovered,
       true, {}, [](AppSettings& s) { s.source = UpdateSource::Mirror; }, {}},
      {"empty file, good backup", true, true, "", good_mirror, StoreStatus::Recovered, recovered, true, {},
       [](AppSettings& s) { s.source = UpdateSource::Mirror; }, {}},
      {"refused record, good backup", true, true, R"({"askBefore":null})", good_mirror, StoreStatus::Recovered,
       recovered, true, {}, [](AppSettings& s) { s.source = UpdateSource::Mirror; }, {}},
      {"both corrupt", true, true, "{", "[1]", StoreStatus::Corrupt, lost, true, {}, [](AppSettings&) {},
       std::pair{tvq::log::Level::Error, "configuration corrupt which=settings detail=unrecoverable"}},
      {"corrupt file, no backup", true, true, "not json", {}, StoreStatus::Corrupt, lost, false, {},
       [](AppSettings&) {}, {}},
      {"byte order mark", true, true, "\xEF\xBB\xBF{}", {}, StoreStatus::Corrupt, lost, false, {},
       [](AppSettings&) {}, {}},
      {"source with capital and blank", true, true, R"({"source":"Mirror "})", {}, StoreStatus::Ok, {}, false, {},
       [](AppSettings& s) { s.source = UpdateSource::Mirror; }, {}},
      {"unknown source", true, true, R"({"source":"nightly"})", {}, StoreStatus::Ok, "未知更新源 nightly 已归一为 auto",
       false, "nightly", [](AppSettings&) {},
       std::pair{tvq::log::Level::Warn, "settings contains unknown source unknown_source=nightly"}},
      // A line break in the file cannot start a log line of its own.
      {"unknown source with a line break", true, true, R"({"source":"x\n[FORGED] y"})", {}, StoreStatus::Ok,
       "未知更新源 x\n[FORGED] y 已归一为 auto", false, "x\n[FORGED] y", [](AppSettings&) {},
       std::pair{tvq::log::Level::Warn, R"(settings contains unknown source unknown_source=x\n[FORGED] y)"}},
      {"empty source", true, true, R"({"source":""})", {}, StoreStatus::Ok, "未知更新源  已归一为 auto", false, "",
       [](AppSettings&) {}, {}},
      {"recovered with unknown source", true, true, "{", R"({"source":"beta"})", StoreStatus::Recovered,
       "settings.json 已从 .bak 备份恢复；未知更新源 beta 已归一为 auto", true, "beta", [](AppSettings&) {}, {}},
      {"unknown proxy mode", true, true, R"({"proxyMode":"socks"})", {}, StoreStatus::Ok, {}, false, {},
       [](AppSettings&) {}, {}},
      {"future schema", true, true, R"({"schemaVersion":3,"confirmClose":false})", {}, StoreStatus::Ok,
       "settings.json schema_version=3 高于当前支持版本 1", false, {},
       [](AppSettings& s) { s.confirm_close = false; }, {}},
      {"recovered, unknown source and future schema", true, true, "]", R"({"schemaVersion":2,"source":"x"})",
       StoreStatus::Recovered,
       "settings.json 已从 .bak 备份恢复；未知更新源 x 已归一为 auto；settings.json schema_version=2 高于当前支持版本 1",
       true, "x", [](AppSettings&) {}, {}},
      {"schema 0", true, true, R"({"schemaVersion":0})", {}, StoreStatus::Ok, {}, false, {}, [](AppSettings&) {},
       {}},
      {"custom source without address", true, true, R"({"source":"custom","customUrl":" "})", {}, StoreStatus::Ok,
       {}, false, {}, [](AppSettings&) {}, {}},
      {"fields read and normalised", true, true,
       R"({"windowsInstallMode":"portable","installRoot":" //srv/codex ","proxyMode":"Custom",)"
       R"("customProxyUrl":"socks5://127.0.0.1:1080","skippedCodexUpdate":{"platform":"MacOS",)"
       R"("target":"app","version":"2.0","skippedAt":9},"codexTheme":"t","skinGroups":[{"id":"a","name":"A"}]})",
       {}, StoreStatus::Ok, {}, false, {},
       [](AppSettings& s) {
         // These are the normalised forms of the JSON above: blanks around the root are gone,
         // "Custom" is matched without regard to case, and "MacOS" is stored in lower case.
         s.windows_install_mode = "portable";
         s.install_root = "//srv/codex";
         s.proxy_mode = ProxyMode::Custom;
         s.custom_proxy_url = "socks5://127.0.0.1:1080";
         s.skipped_codex_update = SkippedCodexUpdate{"macos", "app", "2.0", 9};
         s.codex_theme = "t";
         s.skin_groups = {{"a", "A", {}}};
       },
       {}},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    // The capture has to be in place before load_settings runs, and is made anew for each row so
    // that a row is judged by its own log lines.
    tvq::testing::LogCapture logs;
    const fs::path dir = sandbox.root() / "data";
    if (c.create_folder) fs::create_directories(dir);
    if (c.file) write_file(dir / "settings.json", *c.file);
    if (c.bak) write_file(dir / "settings.json.bak", *c.bak);
    // Taken after the row's files are written and before the load, so any difference later comes
    // from the load itself, such as a temporary file left behind or a settings.json restored from
    // the backup.
    const auto before = c.create_folder ? names_in(dir) : std::vector<std::string>{};

    const SettingsLoad load =
        tvq::app::load_settings(c.has_data_dir ? std::optional(dir) : std::nullopt, linux_host);

    EXPECT_EQ(load.status, c.status) << c.name;
    // The notice is compared as a whole, so its wording and the order of its parts are fixed:
    // recovery first, then the unknown source, then the newer schema.
    EXPECT_EQ(load.notice, c.notice ? std::optional<std::string>(*c.notice) : std::nullopt) << c.name;
    EXPECT_EQ(load.backup_available, c.backup_available) << c.name;
    EXPECT_EQ(load.unknown_source, c.unknown_source ? std::optional<std::string>(*c.unknown_source) : std::nullopt)
        << c.name;
    EXPECT_EQ(load.settings, with(c.expected)) << c.name;
    if (c.log) {
      EXPECT_TRUE(logs.has(c.log->first, c.log->second)) << c.name;
      // The check above covers level and message; this loop separately requires that some captured
      // entry carries the expected target.
      bool under_target = false;
      for (const auto& entry : logs.entries()) under_target |= entry.target == target;
      EXPECT_TRUE(under_target) << c.name;
    }
    // A load never writes.
    if (c.create_folder) {
      EXPECT_EQ(names_in(dir), before) << c.name;
    } else {
      // Loading from a folder that does not exist must not create it as a side effect.
      EXPECT_FALSE(fs::exists(dir)) << c.name;
    }
    if (c.file) {
      // Holds for the recovered rows too: the damaged text stays in settings.json, and the
      // backup's content is only returned to the caller.
      EXPECT_EQ(read_file(dir / "settings.json"), *c.file) << c.name;
    }
  }
}

// A missing or null switch takes its value from a related one. The rows fit this order:
// periodicCheck falls back to autoCheck and then to true; checkOnStartup falls back to autoCheck,
// then periodicCheck, then true; autoCheck finally copies periodicCheck. With autoCheck true and
// periodicCheck false, startup becomes true from the autoCheck in the file, and autoCheck itself
// ends up false. So startup has to be worked out before autoCheck is overwritten.
TEST(LoadSettings, CheckSwitchesFollowTheirRelatives) {
  struct Case {
    std::string_view file;
    bool auto_check, check_on_startup, periodic_check;
    // A missing or null interval gives 900; a number in the file is clamped as in
    // normalize_settings, so 5 gives 60.
    std::uint64_t interval;
  } cases[] = {
      {"{}", true, true, true, 900},
      {R"({"periodicCheck":false})", false, false, false, 900},
      {R"({"autoCheck":false})", false, false, false, 900},
      {R"({"autoCheck":true,"periodicCheck":false})", false, true, false, 900},
      {R"({"autoCheck":false,"periodicCheck":true})", true, false, true, 900},
      {R"({"checkOnStartup":false})", true, false, true, 900},
      {R"({"autoCheck":null,"checkOnStartup":null,"periodicCheck":null})", true, true, true, 900},
      {R"({"periodicCheckIntervalSeconds":null})", true, true, true, 900},
      {R"({"periodicCheckIntervalSeconds":5})", true, true, true, 60},
      {R"({"periodicCheckIntervalSeconds":10000000})", true, true, true, 604800},
      {R"({"periodicCheckIntervalSeconds":3600})", true, true, true, 3600},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path dir = sandbox.root() / "data";
    write_file(dir / "settings.json", c.file);
    const AppSettings s = tvq::app::load_settings(dir, linux_host).settings;
    EXPECT_EQ(s.auto_check, c.auto_check) << c.file;
    EXPECT_EQ(s.check_on_startup, c.check_on_startup) << c.file;
    EXPECT_EQ(s.periodic_check, c.periodic_check) << c.file;
    EXPECT_EQ(s.periodic_check_interval_seconds, c.interval) << c.file;
  }
}

// Guards against caching: the same path is loaded three times with a change on disk in between,
// and each load must show the newest state.
TEST(LoadSettings, ReadsTheFileEveryTime) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  write_file(dir / "settings.json", R"({"confirmClose":false})");
  EXPECT_FALSE(tvq::app::load_settings(dir, linux_host).settings.confirm_close);
  write_file(dir / "settings.json", R"({"confirmClose":true})");
  EXPECT_TRUE(tvq::app::load_settings(dir, linux_host).settings.confirm_close);
  // The file was written directly and not through save_settings, so there is no .bak to recover
  // from and the load must return plain defaults.
  fs::remove(dir / "settings.json");
  EXPECT_EQ(tvq::app::load_settings(dir, linux_host).settings, defaults());
}

TEST(LoadSettings, WindowsHostKeepsALocalAbsoluteInstallRoot) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  // Built from the sandbox folder so that the root is absolute under the path rules of whichever
  // system runs the test.
  const std::string root = (sandbox.root() / "Apps" / "Codex").string();
  // The text goes through the JSON library because a Windows path contains backslashes, which must
  // be escaped. The added blanks check that the root is trimmed on load.
  write_file(dir / "settings.json", nlohmann::json{{"installRoot", "  " + root + "  "}}.dump());
  EXPECT_EQ(tvq::app::load_settings(dir, windows_host).settings.install_root, root);
  // In JSON the double backslash stands for one, so the root read is Apps\Codex. It is relative,
  // and the Windows host's default replaces it.
  write_file(dir / "settings.json", R"({"installRoot":"Apps\\Codex"})");
  EXPECT_EQ(tvq::app::load_settings(dir, windows_host).settings.install_root,
            tvq::app::default_codex_location(windows_host));
  write_file(dir / "settings.json", "{}");
  // Spells the default out as a path instead of calling default_codex_location, which ties it to
  // the sandbox's local application data folder.
  EXPECT_EQ(tvq::app::load_settings(dir, windows_host).settings.install_root,
            (sandbox.local_app_data() / "Programs" / "Codex").string());
}

TEST(SaveSettings, WritesThePrettyFileThroughTheAtomicStore) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  AppSettings first = defaults();
  // A fixed root keeps the exact text below independent of the default install location.
  first.install_root = "//srv/codex";
  ASSERT_TRUE(tvq::app::save_settings(first, dir));
  const std::string text = read_file(dir / "settings.json");
  // Compares every byte: key order, two-space indentation, null for optional values that are not
  // set, and no line break at the end. Adding or moving a settings field means changing this text.
  EXPECT_EQ(text,
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"source\": \"auto\",\n"
            "  \"customUrl\": \"\",\n"
            "  \"autoCheck\": true,\n"
            "  \"checkOnStartup\": true,\n"
            "  \"periodicCheck\": true,\n"
            "  \"periodicCheckIntervalSeconds\": 900,\n"
            "  \"askBefore\": true,\n"
            "  \"signedOnly\": true,\n"
            "  \"confirmClose\": true,\n"
            "  \"windowsInstallMode\": \"msix\",\n"
            "  \"installRoot\": \"//srv/codex\",\n"
            "  \"proxyMode\": \"system\",\n"
            "  \"customProxyUrl\": \"\",\n"
            "  \"disableCodexSelfUpdates\": false,\n"
            "  \"skippedCodexUpdate\": null,\n"
            "  \"codexTheme\": null,\n"
            "  \"codexThemeDir\": null,\n"
            "  \"codexThemeStoreDir\": null,\n"
            "  \"skinGroups\": []\n"
            "}");
  // The first save had no earlier file to keep, so no backup may appear.
  EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));

  AppSettings second = first;
  second.source = UpdateSource::Official;
  second.skipped_codex_update = SkippedCodexUpdate{"windows", "stable", "1.0", 5};
  ASSERT_TRUE(tvq::app::save_settings(second, dir));
  // The second save must keep the previous file, byte for byte, as the backup.
  EXPECT_EQ(read_file(dir / "settings.json.bak"), text);

  const SettingsLoad load = tvq::app::load_settings(dir, linux_host);
  // The round trip is exact because the values in second are already in normalised form; otherwise
  // the load would alter them.
  EXPECT_EQ(load.settings, second);
  EXPECT_EQ(load.status, StoreStatus::Ok);
  EXPECT_TRUE(load.backup_available);
}

// Saving writes the values as given, even those that normalize_settings would change. Limits are
// applied on load, so a caller that needs them in the file has to normalise before saving.
TEST(SaveSettings, DoesNotNormalise) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  AppSettings raw = defaults();
  raw.periodic_check_interval_seconds = 1;
  raw.signed_only = false;
  ASSERT_TRUE(tvq::app::save_settings(raw, dir));
  const std::string text = read_file(dir / "settings.json");
  // The comma is part of the search text so that a longer number starting with 1, such as 10,
  // cannot match.
  EXPECT_NE(text.find("\"periodicCheckIntervalSeconds\": 1,"), std::string::npos);
  EXPECT_NE(text.find("\"signedOnly\": false,"), std::string::npos);
}

// A file with schema 3 loads as version 1 with a notice. Saving that result writes version 1, so
// the next load has nothing left to report.
TEST(SaveSettings, FutureSchemaIsSavedAsOne) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  write_file(dir / "settings.json", R"({"schemaVersion":3})");
  const SettingsLoad load = tvq::app::load_settings(dir, linux_host);
  EXPECT_EQ(load.settings.schema_version, 1u);
  ASSERT_TRUE(tvq::app::save_settings(load.settings, dir));
  EXPECT_TRUE(read_file(dir / "settings.json").starts_with("{\n  \"schemaVersion\": 1,\n"));
  EXPECT_EQ(tvq::app::load_settings(dir, linux_host).notice, std::nullopt);
}

TEST(SaveSettings, Failures) {
  tvq::testing::Sandbox sandbox;
  // Without a folder the save must return an error and not fall back to the default data folder.
  auto none = tvq::app::save_settings(defaults(), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), tvq::errors::ManagerError::internal("no data directory"));

  // A data folder that is a file cannot hold settings.json.
  const fs::path blocked = sandbox.root() / "blocked";
  write_file(blocked, "x");
  auto failed = tvq::app::save_settings(defaults(), blocked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, tvq::errors::ManagerError::Kind::Internal);
  EXPECT_TRUE(failed.error().text.starts_with("write settings: ")) << failed.error().text;
  // After the fixed prefix there must be some detail of the cause. Its wording is not compared,
  // since it may differ between systems.
  EXPECT_GT(failed.error().text.size(), std::string_view("write settings: ").size());
  // The failed save must leave the file that stands in the folder's place untouched.
  EXPECT_EQ(read_file(blocked), "x");
}

TEST(SettingsStore, DefaultsToTheManagersDataFolder) {
  tvq::testing::Sandbox sandbox;
  AppSettings settings = tvq::app::default_settings(HostInfo::current());
  // Set to false because the default is true: reading false back shows that the value came from
  // the saved file.
  settings.confirm_close = false;
  ASSERT_TRUE(tvq::app::save_settings(settings));
  EXPECT_TRUE(fs::exists(sandbox.manager_data() / "settings.json"));
  EXPECT_FALSE(tvq::app::current_settings().confirm_close);
  EXPECT_EQ(tvq::app::load_settings().status, StoreStatus::Ok);
}

TEST(SettingsStore, InvalidSmokeRunHasNoDataFolder) {
  tvq::testing::Sandbox sandbox;
  // Has to be set before the calls below. With this value the data folder cannot be determined, so
  // loading gives defaults with status Corrupt, and saving is refused instead of writing somewhere
  // else.
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "only-one-variable");
  const SettingsLoad load = tvq::app::load_settings();
  EXPECT_EQ(load.status, StoreStatus::Corrupt);
  EXPECT_EQ(load.notice, "无法定位 settings.json 数据目录");
  EXPECT_EQ(load.settings, tvq::app::default_settings(HostInfo::current()));
  auto saved = tvq::app::save_settings(load.settings);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "no data directory");
}

TEST(SettingsStore, LoadsDuringSavesSeeOneWholeFile) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  const AppSettings one = with([](AppSettings& s) { s.install_root = "//srv/one"; });
  // Differs from one in two fields and is longer because of the skin group. A read that mixed both
  // versions or saw a cut-off file would therefore equal neither.
  const AppSettings two = with([](AppSettings& s) {
    s.install_root = "//srv/two";
    s.skin_groups = {{"g", "Group", {"a", "b"}}};
  });
  // Saved before the thread starts, so the first load cannot meet an empty folder; that would give
  // defaults, which match neither version.
  ASSERT_TRUE(tvq::app::save_settings(one, dir));

  std::thread saver([&] {
    for (int i = 0; i < 200; ++i) {
      const auto saved = tvq::app::save_settings(i % 2 ? one : two, dir);
      // ASSERT inside the lambda returns from the lambda only. It ends the saver early, while the
      // test goes on to the join. Even i writes two and odd i writes one, so the content changes
      // with each save.
      ASSERT_TRUE(saved) << "save " << i << ": " << saved.error().text;
    }
  });
  // A failed check must not leave the saver unjoined: that ends the whole
  // binary and hides every later case's result.
  for (int i = 0; i < 200; ++i) {
    const SettingsLoad load = tvq::app::load_settings(dir, linux_host);
    // Recovered is accepted as well as Ok: a load may fall back to the backup, which also holds
    // one complete version.
    EXPECT_NE(load.status, StoreStatus::Corrupt);
    EXPECT_TRUE(load.settings == one || load.settings == two) << "load " << i;
    // Leaves the loop with break and not return, so that the join below is still reached. The
    // saver uses dir, one and two by reference, so they must outlive it.
    if (::testing::Test::HasFailure()) break;
  }
  saver.join();
}

}  // namespace settings_store_test
