/*
 * Checks the command lines built for programs and for batch files run by cmd.exe. Each accepted
 * case is compared with its exact text, then split again by a small parser kept here, so a quoting
 * mistake shows even if the expected text shares it. For batch files just the part inside
 * cmd.exe's outer quotes is split. Input that cannot be carried must give an exact error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace {

using tvq::platform::windows_command_line;

// The arguments after the program, split back as CommandLineToArgvW and the
// C runtime do.
std::vector<std::string> split_arguments(std::string_view line) {
  // The program name follows simpler rules: a quoted one ends at the next quote, and backslashes
  // before it escape nothing. An unquoted name with no blank after it gives npos, which ends the
  // loop below with no arguments.
  std::size_t i = 0;
  if (line.starts_with('"')) {
    i = line.find('"', 1) + 1;
  } else {
    i = line.find_first_of(" \t");
  }
  std::vector<std::string> out;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        // Backslashes are special only before a quote: each pair gives one, and an odd one left
        // over makes the quote literal. Three and a quote give one backslash and a quote; with an
        // even count the quote stays for the next pass.
        std::size_t count = 0;
        while (i < line.size() && line[i] == '\\') ++count, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (c == '"') {
        // Inside quotes, a doubled quote is one literal quote and the quoted part goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    // Also reached with an empty text, so "" counts as an argument.
    out.push_back(arg);
  }
  return out;
}

struct Case {
  std::vector<std::string> args;
  std::string line;
};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsItAndSplitsBackExactly) {
  const std::vector<Case> cases{
      {{}, R"("C:\T\p.exe")"},
      {{"plain", "-x"}, R"("C:\T\p.exe" plain -x)"},
      {{""}, R"("C:\T\p.exe" "")"},
      {{"a b"}, R"("C:\T\p.exe" "a b")"},
      {{"say \"hi\""}, R"("C:\T\p.exe" "say \"hi\"")"},
      {{"a\\\"b"}, R"("C:\T\p.exe" "a\\\"b")"},
      {{"C:\\dir x\\"}, R"("C:\T\p.exe" "C:\dir x\\")"},
      {{"C:\\dir\\"}, R"("C:\T\p.exe" C:\dir\)"},
      {{"C:\\a\\\\b c"}, R"("C:\T\p.exe" "C:\a\\b c")"},
      {{"two\nlines"}, "\"C:\\T\\p.exe\" \"two\nlines\""},
      {{"tab\there", "v\vt"}, "\"C:\\T\\p.exe\" \"tab\there\" \"v\vt\""},
      {{"\\\\server\\share\\"}, R"("C:\T\p.exe" \\server\share\)"},
      {{"\xC3\xA9t\xC3\xA9 \xE2\x80\x99"}, "\"C:\\T\\p.exe\" \"\xC3\xA9t\xC3\xA9 \xE2\x80\x99\""},
      {{"\"", "\\"}, R"("C:\T\p.exe" "\"" \)"},
  };
  for (const auto& c : cases) {
    const auto line = windows_command_line("C:\\T\\p.exe", c.args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(split_arguments(*line), c.args) << *line;
  }
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  EXPECT_EQ(windows_command_line("C:\\a\"b.exe", {}).error(), "a program name cannot hold a quote");
  EXPECT_EQ(windows_command_line("", {}).error(), "no program to start");
  // The length is given because the literal alone would stop at the NUL.
  EXPECT_EQ(windows_command_line("p.exe", {std::string("a\0b", 3)}).error(),
            "an argument cannot hold a NUL character");
}

// Plain words are quoted too, since cmd.exe reads characters such as & and | as operators outside
// quotes.
TEST(BatchFileArguments, QuotesEveryArgumentForCmdExe) {
  const std::vector<Case> cases{
      {{}, R"(/d /s /c ""C:\T\qxr.cmd"")"},
      {{"m&calc", "a|b", "x^y", "<in>out"}, R"(/d /s /c ""C:\T\qxr.cmd" "m&calc" "a|b" "x^y" "<in>out"")"},
      {{"", "two words", "!bang!"}, R"(/d /s /c ""C:\T\qxr.cmd" "" "two words" "!bang!"")"},
      {{"C:\\dir\\", "a\\b"}, R"(/d /s /c ""C:\T\qxr.cmd" "C:\dir\\" "a\b"")"},
  };
  for (const auto& c : cases) {
    const auto line = tvq::platform::batch_file_arguments("C:\\T\\qxr.cmd", c.args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, c.line);
    // What the batch file hands on ("%*") splits back into the arguments.
    const std::string inner = line->substr(10, line->size() - 11);
    // The inner text starts after the 10 characters up to the outer quote and drops the last one,
    // hence size - 11. Its first word, the batch file, is skipped as the program name.
    EXPECT_EQ(split_arguments(inner), c.args) << inner;
  }
}

TEST(BatchFileArguments, RefusesWhatCmdExeWouldReadAsItsOwn) {
  const std::string refusal = "an argument of a batch file cannot hold a percent sign, a quote or a line break";
  // Quotes do not stop cmd.exe from expanding percent signs. The NUL case gets the same refusal
  // text.
  for (const std::string& bad : std::vector<std::string>{"%PATH%", "50%", "say \"hi\"", "two\nlines", "cr\r",
                                                        std::string("a\0b", 3)}) {
    EXPECT_EQ(tvq::platform::batch_file_arguments("C:\\T\\qxr.cmd", {"ok", bad}),
              std::unexpected(refusal)) << bad;
  }
  EXPECT_EQ(tvq::platform::batch_file_arguments("C:\\100%\\qxr.cmd", {}), std::unexpected(refusal));
  EXPECT_EQ(tvq::platform::batch_file_arguments("", {}), std::unexpected(std::string("no program to start")));
}

}  // namespace
