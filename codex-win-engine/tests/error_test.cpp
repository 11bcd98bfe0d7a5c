/*
 * Pins the exact text of engine errors and PowerShell failures, and the quote doubling for text
 * bound for single-quoted PowerShell strings. The expected strings are written out in full, so any
 * change of wording, prefix or byte order in the engine has to be made here too.
 */
#include <gtest/gtest.h>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/powershell_text.h"

namespace {

namespace we = tvq::win_engine;

TEST(WinEngineError, DisplayTexts) {
  const std::vector<std::pair<we::WinEngineError, std::string>> cases{
      {we::WinEngineError::manifest("x"), "failed to parse manifest: x"},
      {we::WinEngineError::checksums("x"), "failed to parse checksums: x"},
      {we::WinEngineError::msix_manifest("x"), "failed to parse MSIX manifest: x"},
      {we::WinEngineError::authenticode("x"), "Authenticode verification error: x"},
      {we::WinEngineError::capability("x"), "capability probe error: x"},
      {we::WinEngineError::install("x"), "install error: x"},
      {we::WinEngineError::io("x"), "io error: x"},
      {we::io_error_with_context("create staging dir", "Access is denied."),
       "io error: create staging dir: Access is denied."},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.display(), expected);
}

TEST(PowerShellText, FailureTexts) {
  // A time-out carries only its kind, so the prefix and sentence are added by the formatter. The
  // failed case below already holds a full message and must come back unchanged, without a second
  // prefix.
  EXPECT_EQ(we::powershell_failure_text(we::PowerShellRunError::timed_out(we::DeadlineKind::Total)),
            "powershell: process exceeded total deadline");
  EXPECT_EQ(we::powershell_failure_text(we::PowerShellRunError::timed_out(we::DeadlineKind::Stall)),
            "powershell: process made no progress within stall timeout");
  EXPECT_EQ(we::powershell_failure_text(we::PowerShellRunError::failed("powershell failed: boom")),
            "powershell failed: boom");
}

TEST(PowerShellText, EveryKindOfSingleQuoteIsDoubled) {
  // The escaped bytes are the UTF-8 forms of U+2018, U+2019, U+201A and U+201B, which PowerShell
  // also reads as single quotes. Each is doubled as itself, not turned into an ASCII quote. An
  // existing pair becomes four, so doubling twice would change the text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"C:\\Program Files\\Codex", "C:\\Program Files\\Codex"},
      {"O'Brien", "O''Brien"},
      {"\xE2\x80\x98left", "\xE2\x80\x98\xE2\x80\x98left"},
      {"it\xE2\x80\x99s", "it\xE2\x80\x99\xE2\x80\x99s"},
      {"low\xE2\x80\x9A", "low\xE2\x80\x9A\xE2\x80\x9A"},
      {"\xE2\x80\x9Brev", "\xE2\x80\x9B\xE2\x80\x9Brev"},
      // Double quotes and other punctuation are not PowerShell single quotes.
      {"\xE2\x80\x9C\"x\"\xE2\x80\x9D", "\xE2\x80\x9C\"x\"\xE2\x80\x9D"},
      {"''", "''''"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(we::double_single_quotes(in), expected) << in;
}

}  // namespace
