#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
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

}  // namespace
