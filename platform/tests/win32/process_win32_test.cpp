#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/start_attempts.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;

// An inheritable handle of ours does not reach the child: only its own
// standard handles are passed on. Were our pipe's write end inherited, the
// read below would wait for the child's end.
TEST(ProcessWin32, ChildInheritsOnlyItsOwnHandles) {
  tvq::testing::Sandbox sandbox;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = {"sleep", "20000"};
  auto child = tvq::platform::Child::start(command);
  ASSERT_TRUE(child) << child.error();
  CloseHandle(write_end);
  char byte = 0;
  DWORD got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFile(read_end, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  CloseHandle(read_end);
}

TEST(ProcessWin32, SystemProgramFolderIsTheSystemDirectory) {
  const auto folder = tvq::platform::system_program_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_directory(*folder, ec));
}

// Only a start that died in its own set-up is tried again, and only so often.
TEST(ProcessWin32, OnlyAStartThatDiedInItsSetUpIsTriedAgain) {
  using tvq::platform::win32::process_start_attempts;
  using tvq::platform::win32::start_with_attempts;
  using tvq::platform::win32::StartFailure;
  constexpr DWORD ok = ~DWORD{0};  // this attempt starts the child
  struct Case {
    const char* name;
    std::vector<DWORD> answers;  // the error code of each attempt
    bool started;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"started at once", {ok}, true, 1},
      {"died in its set-up, then started", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ok}, true, 3},
      {"died every time",
       {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ok},
       false,
       static_cast<std::size_t>(process_start_attempts)},
      {"no such program", {ERROR_FILE_NOT_FOUND, ok}, false, 1},
      {"our own refusal (a pipe, the job)", {0, ok}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    const auto started = start_with_attempts([&]() -> std::expected<int, StartFailure> {
      const DWORD answer = c.answers.at(calls++);
      if (answer == ok) return 7;
      return std::unexpected(StartFailure{answer, "text " + std::to_string(answer)});
    });
    EXPECT_EQ(static_cast<bool>(started), c.started);
    EXPECT_EQ(calls, c.calls);
    if (!started) {
      EXPECT_EQ(started.error().text, "text " + std::to_string(c.answers.at(calls - 1)));
    }
  }
}

}  // namespace
