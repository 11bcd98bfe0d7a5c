#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/program_file.h"
#include "testing/package_contents.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace fs = std::filesystem;
using tvq::platform::PackageFile;

namespace {


// What another program could do to the file by its name.
struct Attempts {
  DWORD write_open = 0;
  DWORD remove = 0;
  DWORD rename = 0;
};

Attempts try_to_change(const fs::path& path) {
  Attempts seen;
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  } else {
    seen.write_open = GetLastError();
  }
  if (!DeleteFileW(path.c_str())) seen.remove = GetLastError();
  const fs::path moved = path.parent_path() / L"moved.exe";
  if (!MoveFileExW(path.c_str(), moved.c_str(), 0)) seen.rename = GetLastError();
  return seen;
}


TEST(PackageFileWin32, HeldWithoutWriteOrDeleteSharingOnceWritten) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "zorv-tessarin-setup.exe";
  auto package = PackageFile::create(path);
  ASSERT_TRUE(package.has_value()) << package.error().message();
  EXPECT_FALSE(PackageFile::create(path).has_value());
  ASSERT_FALSE(package->append("setup "));
  ASSERT_FALSE(package->append(std::string(100'000, 'x')));
  // While it is written no one else opens it at all.
  EXPECT_EQ(try_to_change(path).write_open, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  ASSERT_FALSE(package->finish_writing());
  EXPECT_EQ(tvq::testing::package_contents(*package), "setup " + std::string(100'000, 'x'));
  // From the check to the start it cannot change under its name.
  const Attempts held = try_to_change(path);
  EXPECT_EQ(held.write_open, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(held.remove, 0u);
  EXPECT_NE(held.rename, 0u);
  EXPECT_TRUE(fs::exists(path));
  // Nor through the package itself.
  EXPECT_TRUE(package->append("more"));
  EXPECT_EQ(tvq::testing::package_contents(*package).size(), 100'006u);
  // Others may still read it, as the program loader does.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

TEST(PackageFileWin32, SetupProgramStartsInItsHandOverModeFromTheHeldFile) {
  tvq::testing::Sandbox sandbox;
  const fs::path record = sandbox.root() / "setup-record.txt";
  sandbox.set_env("TVQ_STAND_IN_SETUP_RECORD", tvq::platform::path_to_utf8(record));
  const fs::path path = sandbox.root() / "download" / "zorv-tessarin-setup.exe";
  fs::create_directories(path.parent_path());
  // Blanks and letters beyond ASCII in the install folder: it goes last and
  // unquoted, as the setup program reads it.
  const fs::path folder = sandbox.root() / L"Mein Tessarin \u00fc\u4e2d";
  auto package = PackageFile::create(path);
  ASSERT_TRUE(package.has_value());
  ASSERT_FALSE(package->append(tvq::testing::read_file(tvq::testing::stand_in_setup_program())));

  // Not before the writing ended: the loader could not start it anyway,
  // and what starts must be what was checked.
  auto early = tvq::platform::start_setup_handover(*package, folder / "zorv-tessarin.exe");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "the setup program is not the file that was checked");

  ASSERT_FALSE(package->finish_writing());
  auto started = tvq::platform::start_setup_handover(*package, folder / "zorv-tessarin.exe");
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto lines = tvq::testing::wait_for_lines(record, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "program " + tvq::platform::path_to_utf8(path));
  EXPECT_EQ(lines[1], "line \"" + tvq::platform::path_to_utf8(path) + "\" /S /HANDOVER=" +
                          std::to_string(GetCurrentProcessId()) + " /D=" + tvq::platform::path_to_utf8(folder));
}

TEST(PackageFileWin32, AProgramPathWithoutAFolderIsRefused) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "zorv-tessarin-setup.exe";
  auto package = PackageFile::create(path);
  ASSERT_TRUE(package.has_value());
  ASSERT_FALSE(package->append("MZ"));
  ASSERT_FALSE(package->finish_writing());
  auto refused = tvq::platform::start_setup_handover(*package, fs::path(L"zorv-tessarin.exe"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot hand over to the setup program: unusable folder ");
}

}  // namespace
