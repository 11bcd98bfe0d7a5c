// The MSIX route's scripts: frozen texts, and every filled form still reads
// as PowerShell would (quotes closed, brackets matched, no hole left).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/src/sideload.h"
#include "common/base64.h"
#include "platform/path_text.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;

// Starts a single-quoted literal: U+0027 and U+2018..U+201B.
std::size_t quote_length(std::string_view text, std::size_t i) {
  // Returns the byte length of the quote at i, or 0 when there is none, so callers use it both as
  // a test and as a step. The index must be inside the text. The four typographic quotes take
  // three bytes each in UTF-8.
  if (text[i] == '\'') return 1;
  for (const std::string_view quote : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"}) {
    if (text.substr(i).starts_with(quote)) return quote.size();
  }
  return 0;
}

// Empty when the script's literals close and its brackets match outside
// them; else what went wrong and where.
std::string structure_fault(std::string_view script) {
  // A stack of the brackets still open, outermost first.
  std::string open;
  std::size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    if (const std::size_t q = quote_length(script, i)) {
      i += q;
      for (;;) {
        if (i >= script.size()) return "unterminated single-quoted literal";
        // A quote directly followed by another quote stands for one quote inside the literal; a
        // lone one closes it. In 'it''s' the two in the middle are skipped together and the last
        // one ends the literal. Any of the five quote characters can close what another opened.
        if (const std::size_t first = quote_length(script, i)) {
          i += first;
          if (i < script.size() && quote_length(script, i) != 0) {
            i += quote_length(script, i);
            continue;
          }
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '"') {
      for (++i;; ++i) {
        if (i >= script.size()) return "unterminated double-quoted string";
        // A backtick escapes the next character: this step passes the backtick and the loop's own
        // increment passes the character, so an escaped quote does not end the string.
        if (script[i] == '`') {
          ++i;
          continue;
        }
        if (script[i] == '"') {
          // A doubled quote is also an escaped one. Brackets inside the string are not checked.
          if (i + 1 < script.size() && script[i + 1] == '"') {
            ++i;
            continue;
          }
          break;
        }
      }
      ++i;
      continue;
    }
    // A comment runs to the end of its line, so quotes and brackets in it do not count.
    if (c == '#') {
      while (i < script.size() && script[i] != '\n') ++i;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') open.push_back(c);
    if (c == ')' || c == '}' || c == ']') {
      // The closing bracket must match the most recent opening one; in { (1 } the brace meets the
      // round bracket and is reported with its byte offset.
      const char want = c == ')' ? '(' : c == '}' ? '{' : '[';
      if (open.empty() || open.back() != want) return "unmatched " + std::string(1, c) + " at " + std::to_string(i);
      open.pop_back();
    }
    ++i;
  }
  if (!open.empty()) return "unclosed " + open;
  return {};
}

std::string unfilled_fault(std::string_view script) {
  // An empty script block written as {} would be reported too, so the scripts cannot contain one
  // in that form.
  if (script.find("{}") != std::string_view::npos) return "a hole left unfilled";
  return {};
}

// What the recovery script does to a watchdog text before starting it.
std::string fill_watchdog(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Each quote in a value is doubled with itself, so O’Brien becomes O’’Brien and stays inside its
  // single-quoted literal.
  for (const auto& [key, value] : values) {
    std::string doubled;
    for (std::size_t i = 0; i < value.size();) {
      const std::size_t q = quote_length(value, i);
      // Steps over a whole quote at a time, so a three-byte one is doubled as a unit and not byte
      // by byte.
      const std::size_t n = q != 0 ? q : 1;
      doubled += value.substr(i, n);
      if (q != 0) doubled += value.substr(i, n);
      i += n;
    }
    // Continues after the inserted text, so a value that happens to contain the key is not
    // expanded again. The key __SIGNAL__ does not hit the end of __TIMED_OUT_SIGNAL__, where only
    // one underscore comes before SIGNAL.
    for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += doubled.size()) {
      text.replace(at, key.size(), doubled);
    }
  }
  return text;
}

fs::path golden_path(std::string_view name) {
  // Without TVQ_SOURCE_DIR the goldens are looked up from the current directory, which must then
  // be the source root.
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  return tvq::platform::path_from_utf8(source ? source : ".") / "codex-win-engine" / "tests" / "goldens" /
         std::string(name);
}

// A frozen script; TVQ_UPDATE_GOLDENS=1 rewrites the file after a deliberate change.
void expect_golden(std::string_view name, const std::string& script) {
  const fs::path path = golden_path(name);
  // Any value of the variable triggers the rewrite, even 0. The comparison then reads back the
  // file just written.
  if (std::getenv("TVQ_UPDATE_GOLDENS")) tvq::testing::write_file(path, script);
  EXPECT_EQ(script, tvq::testing::read_file(path)) << name << " differs from " << path.string();
}

// Values awkward for every kind of hole: quotes PowerShell knows, a
// subexpression, a non-ASCII name.
const std::string awkward_path = "C:\\Users\\O\xE2\x80\x99" "Brien's $(x)\\AppData\\Local\\Temp\\codex-offline-appx-1";

// Everything but the folder is fixed, because these values end up in the recovery golden. The four
// signal files share one base path and differ only in suffix.
we::AppxRecoveryScriptValues recovery_values(std::string_view folder) {
  const std::string base = std::string(folder) + "\\codex-offline-appx-1";
  return {.target_moniker = "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0",
          .activity_id = "{5b0c6a1e-3f0d-4c1e-9a55-0f2b8d6c7e10}",
          .file_id = "0123456789abcdef0123456789abcdef01234567",
          .restore_signal = base + ".restore",
          .started_signal = base + ".recovery-started",
          .done_signal = base + ".recovery-done",
          .timed_out_signal = base + ".recovery-timed-out",
          .deadline_unix_ms = 1'790'000'000'000,
          .restore_wait_secs = 600};
}

// The optional parts are filled in opposite ways: the first has publisher and version but no
// architecture, the second only an architecture. Both branches therefore show up in the precheck
// golden.
std::vector<we::MsixDependency> two_frameworks() {
  return {{"Microsoft.VCLibs.140.00.UWPDesktop", "CN=Microsoft Corporation, O=Microsoft Corporation", "14.0.30704.0",
           std::nullopt},
          {"Microsoft.WindowsAppRuntime.1.5", std::nullopt, std::nullopt, "x64"}};
}

TEST(MsixRouteScripts, Goldens) {
  const auto literals = we::dependency_literal(two_frameworks());
  const we::ScriptValue arch[] = {we::QuotedLiteral("x64")};
  expect_golden("precheck.ps1", we::dependency_precheck_script(literals, we::compose_fragment("{}", arch)));
  expect_golden("conflict_probe.ps1", we::offline_appx_conflict_script("OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0"));
  expect_golden("recovery.ps1", we::appx_recovery_script(recovery_values("C:\\Users\\u\\AppData\\Local\\Temp")));
  expect_golden("deadline_watchdog.ps1", we::deadline_watchdog_template());
  expect_golden("restore_watchdog.ps1", we::restore_watchdog_template());
  expect_golden("launcher.ps1", we::elevated_recovery_launcher_script("-NoProfile -NonInteractive -EncodedCommand YQA="));
  expect_golden("add_package.ps1", we::add_appx_package_script("C:\\staging\\Codex.msix"));
  expect_golden("health.ps1", we::msix_health_script(false));

  const std::string health = we::msix_health_script(false);
  EXPECT_NE(health.find("\n$activationWindowSecs = 30\n$livenessWindowSecs = 3\n$packageName = 'OpenAI.Codex'\n"
                        "$keepRunning = $false\n"),
            std::string::npos);
  std::string keep = health;
  // The text replaced is 21 characters long: 12 for the variable name, 3 for the equals sign with
  // its spaces, 6 for $false. Were it absent, find() would return npos and replace() would throw.
  // The comparison that follows proves that this one assignment is the only difference between the
  // two forms.
  keep.replace(keep.find("$keepRunning = $false"), 21, "$keepRunning = $true");
  EXPECT_EQ(we::msix_health_script(true), keep);
}

TEST(MsixRouteScripts, EveryFilledScriptReadsAsWritten) {
  // The values hold plain and typographic quotes, so a hole filled without doubling them would
  // leave a literal open or end it early, and structure_fault would report it.
  const auto literals = we::dependency_literal({{"it's", "CN=O\xE2\x80\x98Neil", std::nullopt, std::nullopt}});
  const we::ScriptValue arch[] = {we::QuotedLiteral("x64'")};
  const auto recovery = we::appx_recovery_script(recovery_values(awkward_path));
  const std::pair<std::string, std::string> scripts[] = {
      {"precheck", we::dependency_precheck_script(literals, we::compose_fragment("{}", arch))},
      {"precheck without arch", we::dependency_precheck_script(literals, we::script_null())},
      {"conflict probe", we::offline_appx_conflict_script("Codex' ; Remove-Item C:\\ ; '")},
      {"recovery", recovery},
      {"launcher", we::elevated_recovery_launcher_script(we::encoded_command_arguments(recovery))},
      {"add", we::add_appx_package_script(awkward_path)},
      {"health", we::msix_health_script(false)},
      {"health, keep running", we::msix_health_script(true)},
  };
  for (const auto& [name, script] : scripts) {
    EXPECT_EQ(structure_fault(script), "") << name;
    EXPECT_EQ(unfilled_fault(script), "") << name;
  }
  // The checker itself catches what it is for.
  EXPECT_NE(structure_fault("$a = 'x"), "");
  // The closing brace arrives while the round bracket is still open.
  EXPECT_NE(structure_fault("if ($a) { (1 }"), "");
  EXPECT_NE(structure_fault("$a = \"x"), "");
  // Brackets inside the literal, the string and the comment are ignored, while those on the second
  // line are matched.
  EXPECT_EQ(structure_fault("$a = 'it''s ( {'; \"`\" )\" # ) {\n$b = @{ k = (1) }"), "");
}

// The offset is that of the first underscore, and the name includes the underscores on both sides.
struct Placeholder {
  std::size_t at;
  std::string name;
};

// Every "__NAME__" with NAME of capitals and single underscores.
std::vector<Placeholder> placeholders(std::string_view text) {
  std::vector<Placeholder> out;
  for (std::size_t at = 0; (at = text.find("__", at)) != std::string_view::npos;) {
    std::size_t end = at + 2;
    // A single underscore belongs to the name, and a double one ends it. In __TIMED_OUT_SIGNAL__
    // the scan passes the underscores around OUT and stops before the last two.
    while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] == '_' && text.substr(end, 2) != "__"))) {
      ++end;
    }
    // Requires at least one character between the markers, so four underscores in a row are no
    // placeholder.
    if (end > at + 2 && text.substr(end, 2) == "__") {
      out.push_back({at, std::string(text.substr(at, end + 2 - at))});
      at = end + 2;
    } else {
      // Not a placeholder, so the search moves on by two; __name, for example, stops at its
      // lowercase n.
      at += 2;
    }
  }
  return out;
}

TEST(MsixRouteScripts, WatchdogsFilledAtRunTimeLeaveNoPlaceholder) {
  const std::string deadline = fill_watchdog(we::deadline_watchdog_template(),
                                             {{"__DEADLINE__", "1790000000000"},
                                              {"__SIGNAL__", awkward_path + ".recovery-done"},
                                              {"__TIMED_OUT_SIGNAL__", awkward_path + ".recovery-timed-out"},
                                              {"__HELPER_PID__", "4242"},
                                              {"__HELPER_STARTED__", "638700000000000000"},
                                              {"__SERVICES__", "InstallService,wuauserv"}});
  // This deadline is 600,000 ms after the first one, the same span as the 600-second restore wait
  // in recovery_values. The empty service list checks that a literal left with nothing in it still
  // reads correctly.
  const std::string restore = fill_watchdog(we::restore_watchdog_template(),
                                            {{"__DEADLINE__", "1790000600000"},
                                             {"__SIGNAL__", awkward_path + ".restore"},
                                             {"__SERVICES__", ""}});
  for (const auto& script : {deadline, restore}) {
    EXPECT_TRUE(placeholders(script).empty()) << script;
    EXPECT_EQ(structure_fault(script), "");
    EXPECT_EQ(unfilled_fault(script), "");
  }
  // Each placeholder sits inside a literal, so a value cannot end it early.
  for (const auto& tmpl : {we::deadline_watchdog_template(), we::restore_watchdog_template()}) {
    const auto found = placeholders(tmpl);
    // Without a minimum, the loop below would pass on a template where no placeholder was found at
    // all.
    EXPECT_GE(found.size(), 3u);
    for (const auto& [at, name] : found) {
      EXPECT_EQ(tmpl[at - 1], '\'') << name;
      // The name's length counts its underscores, so this is the character right after the
      // placeholder.
      EXPECT_EQ(tmpl[at + name.size()], '\'') << name;
    }
  }
}

TEST(MsixRouteScripts, ElevatedScriptsRefuseReparsePointsBeforeEachWriteOrDelete) {
  // Only checkable as text here: no PowerShell, no reparse points under Wine.
  const std::string recovery = we::appx_recovery_script(recovery_values("C:\\t"));
  const std::string deadline = we::deadline_watchdog_template();
  for (const auto& script : {recovery, deadline}) {
    // Both scripts must look for the reparse attribute and also walk up to the parent, since a
    // link may sit in a folder above the file.
    EXPECT_NE(script.find("[IO.FileAttributes]::ReparsePoint"), std::string::npos);
    EXPECT_NE(script.find("(Split-Path -Parent $path)"), std::string::npos);
  }
  // These are exact substrings, spacing included, so reformatting the scripts means updating them
  // here. Each one ties the check to the action it guards: a throw before the signal is written,
  // or a condition around the delete or write.
  EXPECT_NE(recovery.find("  if (Test-ReparsePath $RecoveryStartedSignal) { throw"), std::string::npos);
  EXPECT_NE(recovery.find("  if (Test-ReparsePath $path) { throw"), std::string::npos);  // Write-Signal
  EXPECT_NE(recovery.find("Write-Signal $RecoveryDoneSignal 'done'"), std::string::npos);
  EXPECT_NE(deadline.find("if (-not (Test-ReparsePath $doneSignal)) { Remove-Item"), std::string::npos);
  EXPECT_NE(deadline.find("if (-not (Test-ReparsePath $timedOutSignal)) { Set-Content"), std::string::npos);
}

TEST(MsixRouteScripts, EncodedCommandIsUtf16LittleEndianBase64) {
  // The letter becomes the bytes 61 00, and those encode to YQA=.
  EXPECT_EQ(we::encoded_command_arguments("a"), "-NoProfile -NonInteractive -EncodedCommand YQA=");
  // A character outside the BMP becomes a surrogate pair.
  const std::string encoded = we::encoded_command_arguments("\xC3\xA9\xF0\x9F\x98\x80");
  // Base64 contains no spaces, so what follows the last one is the encoded script.
  const auto bytes = tvq::common::decode_base64(encoded.substr(encoded.rfind(' ') + 1));
  ASSERT_TRUE(bytes);
  // U+00E9 gives E9 00. U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00, stored
  // low byte first as 3D D8 00 DE. The length is given because a plain literal would end at the
  // first zero byte.
  EXPECT_EQ(*bytes, std::string("\xE9\x00\x3D\xD8\x00\xDE", 6));
}

TEST(MsixRouteScripts, LauncherFitsOneWindowsCommandLine) {
  // CreateProcess refuses a command line of 32767 characters or more; the
  // launcher carries the whole encoded recovery (watchdogs included) in one
  // argument, with the longest paths a temporary folder gives.
  const std::string long_folder = "C:\\Users\\" + std::string(200, 'u') + "\\AppData\\Local\\Temp\\codex-offline-appx-" +
                                  "5b0c6a1e-3f0d-4c1e-9a55-0f2b8d6c7e10";
  // recovery_values appends its own folder name as well, so the signal paths become longer than
  // long_folder itself.
  auto values = recovery_values(long_folder);
  // Uses 128 characters, where the usual test value has 40.
  values.file_id = std::string(128, 'f');
  const std::string launcher =
      we::elevated_recovery_launcher_script(we::encoded_command_arguments(we::appx_recovery_script(values)));
  // Keeps 100 characters free for the rest of the command line, so the launcher may have at most
  // 32666. Each ASCII character of the recovery script takes two bytes in UTF-16 and then grows by
  // a third in base64, about 2.67 characters in all, so even small additions to the script use up
  // this room quickly.
  EXPECT_LT(launcher.size() + 100, 32767u) << launcher.size();
}

}  // namespace
