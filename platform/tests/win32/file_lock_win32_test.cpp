/*
 * Checks the error texts that a failed lock file open passes on: the system's own message, made
 * into one line without its final period, or a numbered text when the system has none.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/file_lock.h"
#include "platform/win32/win32_error.h"
#include "testing/process.h"
#include "testing/sandbox.h"

using tvq::platform::win32::error_text;

TEST(LockFileWin32, AMissingFolderIsTheSystemsText) {
  // The folder is missing and not just the file, which is why Windows answers with "path not
  // found" instead of "file not found".
  const auto missing =
      tvq::platform::LockFile::open(tvq::testing::make_temp_dir() / "no-such-folder" / "x.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), error_text(ERROR_PATH_NOT_FOUND));
}

TEST(LockFileWin32, ErrorTextsAreOneLineWithoutTheClosingPeriod) {
  TVQ_SKIP_UNDER_WINE("Wine's message table has its own wording");
  EXPECT_EQ(error_text(ERROR_PATH_NOT_FOUND), "The system cannot find the path specified");
  EXPECT_EQ(error_text(ERROR_LOCK_VIOLATION),
            "The process cannot access the file because another process has locked a portion "
            "of the file");
}

TEST(LockFileWin32, ErrorTextsHaveNoLineBreakAndUnknownCodesAreNamed) {
  // Tests only the shape of the texts, so it also holds where the system words its messages
  // differently.
  for (const DWORD code : {DWORD{ERROR_PATH_NOT_FOUND}, DWORD{ERROR_LOCK_VIOLATION},
                           DWORD{ERROR_ACCESS_DENIED}}) {
    const auto text = error_text(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with('.')) << text;
  }
  // Bit 29 marks codes reserved for applications, so the system has no message for this one. The
  // number is shown in decimal: 0x2000FFFF is 536936447.
  EXPECT_EQ(error_text(0x2000FFFF), "Windows error 536936447");
}
