/*
 * Tests how PowerShell scripts are quoted and composed, and how the output of a PowerShell run
 * becomes a value or an error. The script tests start no process: a small reader of single-quoted
 * literals checks that quoted values come back unchanged. The others use the StandInPowerShell
 * fixture, where a test first queues replies with answers(), then makes its runs, which take the
 * replies in order, and may look at the recorded arguments through calls(). The order of the runs
 * therefore has to match the order of the queued replies.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using nlohmann::json;

// Needs i < text.size(). `length` is set only when the answer is true: 1 byte for the ASCII quote,
// 3 for a typographic one in UTF-8, so callers can step over the whole character.
bool is_quote_at(std::string_view text, std::size_t i, std::size_t& length) {
  static constexpr std::string_view typographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  if (text[i] == '\'') {
    length = 1;
    return true;
  }
  for (const auto quote : typographic) {
    if (text.substr(i).starts_with(quote)) {
      length = quote.size();
      return true;
    }
  }
  return false;
}

// The single-quoted literals of a script as PowerShell reads them: any of
// the five quote characters opens and closes one; two in a row are one
// character of the value.
std::vector<std::string> literals(std::string_view script) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::size_t length = 0;
  while (i < script.size()) {
    if (!is_quote_at(script, i, length)) {
      ++i;
      continue;
    }
    i += length;
    std::string value;
    for (;;) {
      if (i >= script.size()) return out;  // unterminated: not ours
      std::size_t first = 0;
      if (is_quote_at(script, i, first)) {
        std::size_t second = 0;
        // Two adjacent quotes need not be the same character; the first is the one kept. For
        // 'it''s' the quotes at 3 and 4 add one quote and move i to 5; the quote at 6 has nothing
        // after it, so it closes the literal and the value is it's.
        if (i + first < script.size() && is_quote_at(script, i + first, second)) {
          value += script.substr(i, first);
          i += first + second;
          continue;
        }
        i += first;
        break;
      }
      // Copies byte by byte, which keeps other UTF-8 characters whole, since their bytes never
      // match a quote's full sequence.
      value += script[i++];
    }
    out.push_back(std::move(value));
  }
  return out;
}

// The values cover the empty string, each of the five quote characters, text that would run as
// code if its quote closed the literal, and characters that PowerShell expands only in double
// quotes.
TEST(PowerShellScripts, QuotedValuesReadBackIntact) {
  const std::string awkward[] = {
      "",
      "it's",
      "''",
      "C:\\Users\\Zoë Smith\\AppData\\Local\\Codex",
      "a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B",
      "\xE2\x80\x99; Remove-Item -Recurse C:\\ ; \xE2\x80\x98",
      "  spaces  and $(subexpr) `backtick \"double\"",
      "\xE4\xB8\xAD\xE6\x96\x87\xE8\xB7\xAF\xE5\xBE\x84",
  };
  for (const auto& value : awkward) {
    // Comparing with a list of exactly one value also catches a literal that ends early or splits
    // in two.
    EXPECT_EQ(literals(we::powershell_quote(value)), std::vector<std::string>{value}) << value;
    const we::ScriptValue values[] = {we::QuotedLiteral(value), std::int64_t{-7}};
    // Placeholders are filled in order: the first {} takes the quoted text, the second the bare
    // number. `$a` is expected directly after the preamble.
    const std::string script = we::compose_script("\n$a = {}\n$b = {}\n", values);
    EXPECT_EQ(script, std::string(we::script_preamble) + "$a = " + we::powershell_quote(value) + "\n$b = -7\n");
    // Finds a single literal only because neither the preamble nor the unquoted -7 contains a
    // quote character.
    EXPECT_EQ(literals(script), std::vector<std::string>{value}) << value;
  }
  EXPECT_EQ(we::powershell_quote("it's"), "'it''s'");
  EXPECT_EQ(we::powershell_quote(""), "''");
}

TEST(PowerShellScripts, Goldens) {
  // The whole text is compared, so any change to the script must be made here too. Its two
  // outcomes, null or a JSON string, are what RegisteredFullName below feeds to the parser.
  EXPECT_EQ(we::registered_full_name_script(),
            "\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
            "$p = Get-AppxPackage -Name 'OpenAI.Codex' -ErrorAction SilentlyContinue |\n"
            "  Sort-Object -Property Version -Descending |\n"
            "  Select-Object -First 1\n"
            "if ($null -eq $p) {\n"
            "  'null'\n"
            "} else {\n"
            "  [string]$p.PackageFullName | ConvertTo-Json -Compress\n"
            "}\n");
  const std::string remove = we::remove_package_script();
  EXPECT_TRUE(remove.starts_with("\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
                                 "$ErrorActionPreference = 'Stop'\n$script:notes = @()\n"));
  EXPECT_NE(remove.find("Get-AppxPackage -AllUsers -Name 'OpenAI.Codex' -ErrorAction SilentlyContinue"), std::string::npos);
  EXPECT_NE(remove.find("Where-Object { $_.DisplayName -eq 'OpenAI.Codex' }"), std::string::npos);
  EXPECT_NE(remove.find("$packages = @(Get-AppxPackage -Name 'OpenAI.Codex')"), std::string::npos);
  EXPECT_NE(remove.find("Remove-AppxPackage -Package $p.PackageFullName -ErrorAction Stop"), std::string::npos);
  // No placeholder may be left unfilled. An empty PowerShell block written as {} would fail this
  // check as well.
  EXPECT_EQ(remove.find("{}"), std::string::npos);
}

using tvq::win_engine::test_support::StandInPowerShell;

TEST_F(StandInPowerShell, RunnerOutputsAndFailures) {
  EXPECT_EQ(we::powershell_path(), folder / "powershell.exe");
  // Three replies for three runs: blank output, a failure that also wrote to stdout, and text with
  // a byte order mark.
  answers(json::array({{{"stdout", "  \r\n"}},
                       {{"stdout", "partial output\n"}, {"stderr", "  Access is denied.\r\n"}, {"exit", 1}},
                       {{"stdout", "\xEF\xBB\xBF" "Zo\xC3\xAB \r\n"}}}));
  EXPECT_EQ(we::run_powershell("x", std::chrono::seconds(30)), std::string());
  const auto failed = we::run_powershell("x", std::chrono::seconds(30));
  ASSERT_FALSE(failed);
  // On a non-zero exit the message is built from the trimmed stderr; the partial stdout does not
  // appear in it.
  EXPECT_EQ(failed.error(), we::PowerShellRunError::failed("powershell failed: Access is denied."));
  // Only the trailing space and line end are removed; the byte order mark stays in the result.
  EXPECT_EQ(we::run_powershell("x", std::chrono::seconds(30)), std::string("\xEF\xBB\xBF" "Zo\xC3\xAB"));
  EXPECT_EQ(calls().front(), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "x"}));

  // The reply takes 5000 ms against a deadline of 300 ms, so the run ends by timeout well before
  // any output.
  answers(json::array({{{"sleep_ms", 5000}}}));
  const auto slow = we::run_powershell("x", std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_EQ(we::powershell_failure_text(slow.error()), "powershell: process exceeded total deadline");

  answers(json::array({{{"stderr", "boom"}, {"exit", 3}}}));
  // The capture variant is called without a deadline and puts its own prefix before the same
  // failure text.
  const auto capture = we::run_powershell_capture("x");
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().display(), "capability probe error: powershell failed: boom");
}

TEST_F(StandInPowerShell, WithoutItsFileTheSystemFolderIsAskedNeverTheSearchPath) {
  fs::remove(folder / "powershell.exe");
  if (const auto system = tvq::platform::system_program_folder()) {
    // Windows: never a bare name (the current folder would be searched first).
    EXPECT_EQ(we::powershell_path(), *system / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    return;
  }
  // PATH points at a folder the test puts nothing in, so a PowerShell installed on the machine
  // cannot be picked up and the spawn must fail.
  sandbox.set_env("PATH", tvq::platform::path_to_utf8(sandbox.root() / "empty"));
  const auto run = we::run_powershell("x", std::chrono::seconds(5));
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message.starts_with("powershell: spawn failed: ")) << run.error().message;
}

TEST_F(StandInPowerShell, RegisteredFullName) {
  // The first three replies, null, no output and an empty JSON string, each mean that no package
  // is registered. The fifth is a bare name without JSON quotes, which must be a parse error and
  // not be taken as a name.
  answers(json::array({{{"stdout", "null\r\n"}},
                       {{"stdout", ""}},
                       {{"stdout", "\"\""}},
                       {{"stdout", "\"OpenAI.Codex_26.1.0.0_x64__abc\"\r\n"}},
                       {{"stdout", "OpenAI.Codex_26.1"}}}));
  for (int i = 0; i < 3; ++i) {
    // Not registered is a successful answer holding nullopt, so the outer result and the inner
    // optional are checked separately.
    const auto nothing = we::query_registered_msix_full_name();
    ASSERT_TRUE(nothing) << nothing.error().display();
    EXPECT_EQ(*nothing, std::nullopt);
  }
  const auto named = we::query_registered_msix_full_name();
  ASSERT_TRUE(named) << named.error().display();
  EXPECT_EQ(*named, std::optional<std::string>("OpenAI.Codex_26.1.0.0_x64__abc"));
  const auto bad = we::query_registered_msix_full_name();
  ASSERT_FALSE(bad);
  // Only the start is compared, which leaves the position reported by the parser open.
  EXPECT_TRUE(bad.error().display().starts_with("io error: parse registered MSIX package full name: expected value at"))
      << bad.error().display();
  // The script is the last argument, after -Command.
  EXPECT_EQ(calls().front().back(), we::registered_full_name_script());
}

TEST_F(StandInPowerShell, RemovalReportsEitherWay) {
  tvq::testing::LogCapture logs;
  // The replies give, in order, a success, a failure reported by the script itself, output that is
  // not JSON, and a process that exits with 1. Key order in the JSON does not matter, and a null
  // rawError becomes nullopt.
  answers(json::array(
      {{{"stdout", R"({"rawError":null,"notes":[],"message":"MSIX package was not installed","success":true})"}},
       {{"stdout", R"({"success":false,"message":"Removal of \u0027b\u0027 failed","rawError":"error record","notes":[]})"}},
       {{"stdout", "WARNING: something\r\n"}},
       {{"stderr", "denied"}, {"exit", 1}}}));
  const auto none = we::remove_msix_package();
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_EQ(*none, (tvq::records::MsixRemoveReport{true, "MSIX package was not installed", std::nullopt, {}}));
  EXPECT_TRUE(logs.has(tvq::log::Level::Info, "remove MSIX package completed package=OpenAI.Codex"));
  const auto failed = we::remove_msix_package();
  // A removal that failed but was reported still gives a value, with success false; only
  // unreadable output or a failed run gives an error.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_TRUE(logs.has(tvq::log::Level::Error, "remove MSIX package failed package=OpenAI.Codex error=Removal of 'b' failed"));
  const auto unreadable = we::remove_msix_package();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(),
            "install error: parse Remove-AppxPackage result: expected value at line 1 column 1");
  const auto crashed = we::remove_msix_package();
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().display(), "install error: run Remove-AppxPackage: powershell failed: denied");
  EXPECT_EQ(calls().front().back(), we::remove_package_script());
}

}  // namespace
