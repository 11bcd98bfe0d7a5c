/*
 * Exercises the Windows side of the file functions on real files: access lists, replacing a file
 * that somebody holds open, links, the temp folder and the processor probe. The write, copy and
 * replace functions return an error code that converts to false on success, hence the many
 * ASSERT_FALSE calls. The helpers go to Win32 directly for access lists and open handles, so the
 * results are not judged by the functions under test. Tests that depend on behaviour Wine does not
 * share skip themselves there.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/disk_space.h"
#include "platform/durable_files.h"
#include "platform/file_entries.h"
#include "platform/host_probe.h"
#include "platform/known_folders.h"
#include "platform/private_folders.h"
#include "platform/win32/replace_file_win32.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::platform::EntryKind;
using tvq::platform::FileAccess;

namespace {

// Lets unique_ptr own the buffers that the security functions allocate and the caller must release
// with LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The file's DACL in SDDL form, e.g. "D:P(A;;FA;;;S-1-5-21-...)".
std::wstring dacl_of(const fs::path& path) {
  // Points into the descriptor, so only the descriptor is freed.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    // Matches none of the expected strings, so a failed query shows up as a failed comparison in
    // the test.
    return L"?";
  }
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"?";
  }
  const std::unique_ptr<void, LocalFreer> text_owned(text);
  // The wstring result is copied from the buffer before text_owned releases it.
  return text;
}

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // The first call has no buffer and only reports the size needed; the second one fills it.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  // The SID it converts lies inside buffer, which therefore has to live until the text is made.
  // The token can be closed earlier, since its data is already copied.
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
  const std::unique_ptr<void, LocalFreer> owned(sid);
  return sid;
}

// A reader opens with every sharing, as platform::read_regular_file does.
HANDLE open_as_reader(const fs::path& path) {
  // Sharing delete access is the part that matters here: without it no one could rename over or
  // delete the file while this handle is open.
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads on from the handle's current position until no bytes come or a read fails. It goes by the
// handle and not the name, so after a replacement it still shows the file that was opened.
std::string read_all(HANDLE file) {
  std::string text;
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

}  // namespace

TEST(DurableFilesWin32, OwnerOnlyAllowsTheUserAlone) {
  TVQ_SKIP_UNDER_WINE("Wine reports a DACL made from the Unix mode, not the one set");
  tvq::testing::Sandbox sandbox;
  const fs::path fresh = sandbox.root() / "fresh";
  const fs::path existing = sandbox.root() / "existing";
  // Made with normal access first, so the loop covers both cases: a list set on a new file, and
  // one that must take the place of what an existing file had.
  ASSERT_FALSE(tvq::platform::write_new_file(existing, "first", FileAccess::Normal));
  // In SDDL, D: starts the access list and P cuts it off from inherited entries. The single entry
  // allows (A) full file access (FA) to this user.
  const std::wstring expected = L"D:P(A;;FA;;;" + current_user_sid() + L")";
  for (const auto& path : {fresh, existing}) {
    ASSERT_FALSE(tvq::platform::write_new_file(path, "secret", FileAccess::OwnerOnly));
    EXPECT_EQ(dacl_of(path), expected) << path;
    EXPECT_EQ(tvq::testing::read_file(path), "secret");
  }
}

TEST(DurableFilesWin32, CopiesKeepOwnerOnlyAccess) {
  TVQ_SKIP_UNDER_WINE("Wine reports a DACL made from the Unix mode, not the one set");
  tvq::testing::Sandbox sandbox;
  const fs::path from = sandbox.root() / "from";
  ASSERT_FALSE(tvq::platform::write_new_file(from, "secret", FileAccess::OwnerOnly));
  // A hard link shares the access list of its source but a copy gets its own, so the result must
  // be the same whichever way was taken.
  ASSERT_FALSE(tvq::platform::link_or_copy(from, sandbox.root() / "to", FileAccess::OwnerOnly));
  EXPECT_EQ(dacl_of(sandbox.root() / "to"), L"D:P(A;;FA;;;" + current_user_sid() + L")");
}

TEST(PrivateFoldersWin32, FreshFolderAccessForms) {
  TVQ_SKIP_UNDER_WINE("Wine reports a DACL made from the Unix mode, not the one set");
  tvq::testing::Sandbox sandbox;
  const std::wstring user = current_user_sid();
  ASSERT_FALSE(tvq::platform::create_fresh_private_folder(sandbox.root() / "own"));
  EXPECT_EQ(dacl_of(sandbox.root() / "own"), L"D:P(A;;FA;;;" + user + L")");
  ASSERT_FALSE(tvq::platform::create_fresh_private_folder(
      sandbox.root() / "shared", tvq::platform::PrivateFolderAccess::OwnerAndAdministrators));
  // OI and CI pass each entry on to files and subfolders; SY is the local system and BA the
  // administrators. The owner's form above has no such flags, so its entry applies to the folder
  // alone.
  EXPECT_EQ(dacl_of(sandbox.root() / "shared"), L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

TEST(DurableFilesWin32, WrittenFilesAreNotInherited) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "a";
  ASSERT_FALSE(tvq::platform::write_new_file(path, "x", FileAccess::Normal));
  // Nothing of ours keeps it open: another writer may replace it at once.
  const HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);
}

// A holder that shares nothing is waited for only so long (a short patience
// here: the default one is seconds).
TEST(DurableFilesWin32, ReplaceFailsWhileTheTargetIsOpenWithoutSharing) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "target";
  const fs::path next = sandbox.root() / "next";
  ASSERT_FALSE(tvq::platform::write_new_file(target, "old", FileAccess::Normal));
  ASSERT_FALSE(tvq::platform::write_new_file(next, "new", FileAccess::Normal));
  // Shares nothing, not even delete access, so no kind of rename can take the target's place.
  const HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto refused = tvq::platform::win32::replace_file_within(next, target, std::chrono::milliseconds(200));
  // Either form of refusal will do, the portable condition or the raw Win32 code.
  EXPECT_TRUE(refused == std::errc::permission_denied || refused.value() == ERROR_SHARING_VIOLATION)
      << refused.message();
  CloseHandle(held);
  // A refused replacement must leave both files as they were, so that the same call can succeed
  // once the holder is gone.
  EXPECT_EQ(tvq::testing::read_file(target), "old");
  EXPECT_EQ(tvq::testing::read_file(next), "new");
  ASSERT_FALSE(tvq::platform::replace_file(next, target));
  EXPECT_EQ(tvq::testing::read_file(target), "new");
}

// Where the system renames with POSIX semantics a reader never holds a save
// up, and keeps reading the whole file it opened.
TEST(DurableFilesWin32, ReplaceGoesThroughWhileAReaderHoldsTheTarget) {
  TVQ_SKIP_UNDER_WINE("Wine refuses to replace a file that anyone has open");
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "target";
  const fs::path next = sandbox.root() / "next";
  ASSERT_FALSE(tvq::platform::write_new_file(target, "old", FileAccess::Normal));
  ASSERT_FALSE(tvq::platform::write_new_file(next, "new", FileAccess::Normal));
  const HANDLE held = open_as_reader(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // With no patience at all, success can only mean that the rename went through while the reader
  // was there.
  const auto replaced = tvq::platform::win32::replace_file_within(next, target, std::chrono::milliseconds(0));
  EXPECT_FALSE(replaced) << replaced.message();
  // The handle belongs to the old file, which lives on without its name until the handle is
  // closed.
  EXPECT_EQ(read_all(held), "old");
  CloseHandle(held);
  EXPECT_EQ(tvq::testing::read_file(target), "new");
  EXPECT_FALSE(fs::exists(next));
}

// Where it cannot (Wine, older systems, other file systems), the save waits
// for the reader by the clock: a reader that holds on for longer than a
// hundred short tries take must not fail it.
TEST(DurableFilesWin32, ReplaceWaitsForAReaderThatHoldsOnAWhile) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "target";
  const fs::path next = sandbox.root() / "next";
  ASSERT_FALSE(tvq::platform::write_new_file(target, "old", FileAccess::Normal));
  ASSERT_FALSE(tvq::platform::write_new_file(next, "new", FileAccess::Normal));
  const HANDLE held = open_as_reader(target);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string read_while_held;
  std::thread reader([&] {
    // The default patience of replace_file has to be longer than these 3 s. Where the rename goes
    // through at once, the reader still finds the old text, so the test holds on both kinds of
    // system.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    read_while_held = read_all(held);
    CloseHandle(held);
  });
  const auto replaced = tvq::platform::replace_file(next, target);
  // Joined before the first assertion: an ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the whole program. It also makes read_while_held ready to
  // read.
  reader.join();
  ASSERT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(read_while_held, "old");
  EXPECT_EQ(tvq::testing::read_file(target), "new");
  EXPECT_FALSE(fs::exists(next));
}

TEST(EntryKindWin32, JunctionsAndSymbolicLinksAreLinks) {
  TVQ_SKIP_UNDER_WINE("Wine does not show its symbolic links as reparse points");
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  fs::create_directories(root / "dir");
  if (!CreateSymbolicLinkW((root / "dir-link").c_str(), (root / "dir").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY |
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    // Creating links needs a privilege or developer mode, so a refusal says nothing about
    // entry_kind.
    GTEST_SKIP() << "this account may not create symbolic links";
  }
  EXPECT_EQ(tvq::platform::entry_kind(root / "dir-link").value(), EntryKind::Link);
  // With its target gone the link dangles, and the answer must still come from the link itself
  // instead of from what it points to.
  fs::remove(root / "dir");
  EXPECT_EQ(tvq::platform::entry_kind(root / "dir-link").value(), EntryKind::Link);
}

TEST(TempFolderWin32, FollowsTmpWithoutItsTrailingSeparator) {
  tvq::testing::Sandbox sandbox;
  sandbox.set_env("TMP", (sandbox.root() / "t").string());
  EXPECT_EQ(tvq::platform::temp_folder(), sandbox.root() / "t");
  // A path with a trailing separator compares unequal to one without, so this fails unless the
  // separator is removed.
  sandbox.set_env("TMP", (sandbox.root() / "u").string() + "\\");
  EXPECT_EQ(tvq::platform::temp_folder(), sandbox.root() / "u");
}

TEST(HostProbeWin32, ThisMachine) {
  EXPECT_EQ(tvq::platform::current_os(), tvq::platform::OsFamily::Windows);
  const auto arch = tvq::platform::native_cpu_arch();
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_ARM64:
      EXPECT_EQ(arch, tvq::platform::CpuArch::Arm64);
      break;
    case PROCESSOR_ARCHITECTURE_AMD64:
      // An x64 build emulated on ARM64 sees AMD64 here too; the probe must not.
      EXPECT_TRUE(arch == tvq::platform::CpuArch::X64 || arch == tvq::platform::CpuArch::Arm64);
      break;
    default:
      // Fails on purpose for other processors, so that a new one gets its own case here.
      ADD_FAILURE() << "unexpected architecture " << info.wProcessorArchitecture;
  }
}
