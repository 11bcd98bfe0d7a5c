/*
 * Tests the single-instance channel from both ends: this process becomes the primary and collects
 * messages in an inbox, while a separate peer program, hand-made pipe frames and security queries
 * come at the channel from outside. Each test that opens a channel makes its own app id, from
 * which the mutex, event and pipe names derive, so tests do not meet on one channel. The inbox is
 * filled by the channel's callback, so a test waits for a message count before it reads messages.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "platform/tests/instance_inbox.h"
#include "platform/win32/owner_only.h"
#include "testing/child_process.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/win32/wide_text.h"

namespace single_instance_win32_test {
namespace {

using tvq::platform::InstanceMessage;

using Inbox = tvq::testing::InstanceInbox;

// A channel name no other test (or earlier run in the prefix) uses.
std::string fresh_app_id(std::string_view what) {
  // The process id separates runs that overlap, and `what` separates the tests within one run, for
  // example "tvq-test-garbage-4242".
  return "tvq-test-" + std::string(what) + "-" + std::to_string(tvq::testing::process_id());
}

// Runs the peer program to its end in `folder`; its exit code.
int run_peer(const std::vector<std::string>& args, const std::filesystem::path& folder) {
  const auto out = folder / "peer.out";
  const auto in = folder / "peer.in";
  tvq::testing::write_file(in, "");
  std::vector<std::string> argv{TVQ_INSTANCE_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  // The peer inherits its working folder from this process, and that folder is part of what it
  // hands over. The setting is process-wide, so it is put back as soon as the peer has ended.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const int code = tvq::testing::run_with_files(argv, in, out);
  std::filesystem::current_path(previous);
  return code;
}

// The SIDs the object's DACL admits, in order.
std::vector<std::wstring> admitted(HANDLE object) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::wstring> sids;
  // A null DACL lets everyone in, so it yields a marker that matches no SID rather than an empty
  // list.
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS ||
      dacl == nullptr) {
    return {L"<no DACL>"};
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // An entry of another type is listed as a marker, so it fails the comparison with the expected
    // SIDs instead of passing unseen.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      sids.push_back(L"<other ACE>");
      continue;
    }
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text);
    sids.push_back(text != nullptr ? text : L"?");
    LocalFree(text);
  }
  // The DACL points into this one allocation, so it can be freed only after the last entry was
  // read.
  LocalFree(descriptor);
  return sids;
}

}  // namespace

TEST(SingleInstanceWin32, ALaterStartHandsItsCommandLineAndFolderToTheFirstAndExitsZero) {
  tvq::testing::Sandbox sandbox;
  const auto app_id = fresh_app_id("handover");
  Inbox inbox;
  auto role = tvq::platform::acquire_single_instance(app_id, {{"first"}, "C:\\"},
                                                     [&](InstanceMessage m) { inbox.add(std::move(m)); });
  ASSERT_TRUE(role.has_value()) << role.error();
  ASSERT_TRUE(role->is_primary());

  const auto folder = sandbox.root() / "J\xC3\xBCrgen's folder";
  std::filesystem::create_directories(folder);
  // These cover a link, non-ASCII text with blanks and quotes, and an empty last argument, which
  // is easily lost when a command line is built and split again.
  const std::vector<std::string> args{app_id, "zorvcodex://skin/install?id=ver_0123456789abcdef0123",
                                      "\xE4\xB8\xAD\xE6\x96\x87 \"quoted\" arg", ""};
  EXPECT_EQ(run_peer(args, folder), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  const InstanceMessage& received = inbox.messages[0];
  // The message also carries the peer's own program as args[0], so four arguments arrive as five.
  ASSERT_EQ(received.args.size(), args.size() + 1);
  EXPECT_TRUE(received.args[0].ends_with("tvq_instance_peer.exe")) << received.args[0];
  EXPECT_EQ(std::vector<std::string>(received.args.begin() + 1, received.args.end()), args);
  // Compared as the same folder on disk, not as text, because one folder can be spelled in several
  // ways.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(tvq::testing::widen(received.cwd)), folder))
      << received.cwd;

  // A second later start is served as well.
  EXPECT_EQ(run_peer({app_id, "again"}, folder), 0);
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.messages[1].args.back(), "again");

  // Once the first lets its channel go, the next start is the primary.
  role->channel.reset();
  EXPECT_EQ(run_peer({app_id}, folder), 3);
}

TEST(SingleInstanceWin32, SendersOfGarbageAreDroppedAndTheChannelLivesOn) {
  tvq::testing::Sandbox sandbox;
  const auto app_id = fresh_app_id("garbage");
  Inbox inbox;
  auto role = tvq::platform::acquire_single_instance(app_id, {{"first"}, "C:\\"},
                                                     [&](InstanceMessage m) { inbox.add(std::move(m)); });
  ASSERT_TRUE(role.has_value() && role->is_primary());

  const auto sid = tvq::platform::win32::current_user_sid().value();
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  // The pipe's name put together by hand: app id, user SID and session number joined by dots, then
  // ".instance". It has to follow the channel's own naming; otherwise the wait below finds no
  // pipe.
  const std::wstring pipe =
      L"\\\\.\\pipe\\" + tvq::testing::widen(app_id) + L"." + sid + L"." + std::to_wstring(session) + L".instance";
  // A frame starts with a four-byte little-endian length. The first claims 4,294,967,295 bytes,
  // the second correctly announces five bytes that are no message, and the third ends halfway
  // through the length. The explicit sizes keep the zero bytes in the strings.
  for (const std::string& frame : {std::string("\xff\xff\xff\xff", 4) + "junk",  // longer than allowed
                                  std::string("\x05\x00\x00\x00", 4) + "abcde",  // not a message
                                  std::string("\x02\x00", 2)}) {                // cut short
    // The pipe may still be busy with the sender before, so this waits up to ten seconds for a
    // free instance.
    ASSERT_TRUE(WaitNamedPipeW(pipe.c_str(), 10000));
    HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(client, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
    CloseHandle(client);
  }
  EXPECT_EQ(run_peer({app_id, "good"}, sandbox.root()), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  // The good message came in after the three bad frames, so a frame that had reached the callback
  // would show up here as an extra message.
  ASSERT_EQ(inbox.messages.size(), 1u);
  EXPECT_EQ(inbox.messages[0].args.back(), "good");
}

TEST(SingleInstanceWin32, TheChannelsObjectsAdmitTheUserAlone) {
  tvq::testing::Sandbox sandbox;
  const auto app_id = fresh_app_id("security");
  auto role = tvq::platform::acquire_single_instance(app_id, {{"first"}, "C:\\"}, [](InstanceMessage) {});
  ASSERT_TRUE(role.has_value() && role->is_primary());
  const auto sid = tvq::platform::win32::current_user_sid().value();
  const std::wstring base = tvq::testing::widen(app_id) + L"." + sid;

  HANDLE mutex = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, (L"Local\\" + base + L".instance").c_str());
  ASSERT_NE(mutex, nullptr) << GetLastError();
  // Equality with a one-element list also rules out any further entry, such as one for
  // administrators or for everyone.
  EXPECT_EQ(admitted(mutex), std::vector<std::wstring>{sid});
  CloseHandle(mutex);
  HANDLE ready = OpenEventW(READ_CONTROL | SYNCHRONIZE, FALSE, (L"Local\\" + base + L".instance-ready").c_str());
  ASSERT_NE(ready, nullptr) << GetLastError();
  EXPECT_EQ(admitted(ready), std::vector<std::wstring>{sid});
  CloseHandle(ready);
}

TEST(SingleInstanceWin32, TheProcessOwnCommandLineArrivesAsUtf8) {
  const auto message = tvq::platform::current_instance_message();
  ASSERT_FALSE(message.args.empty());
  EXPECT_TRUE(message.args[0].ends_with(".exe")) << message.args[0];
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(tvq::testing::widen(message.cwd)),
                                          std::filesystem::current_path()));
}

}  // namespace single_instance_win32_test
