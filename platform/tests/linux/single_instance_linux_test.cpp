/*
 * Checks that the first start under an id becomes the primary and that later starts pass their
 * message to it. Later starts mostly run in a forked child, which reports the outcome as an exit
 * code, while the primary stays in the test process and collects messages in an Inbox. Other tests
 * go below the interface: they write raw bytes to the socket, loosen the folder's permissions or
 * hold the lock themselves. All of them use the id "tvq-test", and each has its own Sandbox, which
 * keeps their channels apart.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/single_instance.h"
#include "platform/tests/instance_inbox.h"
#include "testing/sandbox.h"

using tvq::platform::InstanceMessage;

namespace {

using Inbox = tvq::testing::InstanceInbox;

// Runs `body` in a child process; returns its exit code.
template <class F>
int in_child(F body) {
  const pid_t pid = fork();
  // _exit ends the child at once; the destructors of the objects copied from the test, such as its
  // Sandbox, do not run there.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches none of the expected exit codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns 0 when the message was taken, 2 when there was no channel, 4 when the hand-over failed
// and 3 when the child became the primary. The error is checked before is_primary, since a failed
// hand-over is not primary either and would otherwise count as 0.
int hand_over_from_child(const InstanceMessage& message) {
  return in_child([&] {
    auto role = tvq::platform::acquire_single_instance("tvq-test", message, [](InstanceMessage) {});
    if (!role) return 2;
    if (role->hand_over_error) return 4;
    return role->is_primary() ? 3 : 0;
  });
}

}  // namespace

TEST(InstanceMessage, RoundTripsAndRefusesDamage) {
  const InstanceMessage message{{"/usr/bin/zorv-tessarin", "zorvcodex://skin/install?id=x", ""},
                                "/home/u"};
  const auto bytes = tvq::platform::encode_instance_message(message);
  EXPECT_EQ(tvq::platform::decode_instance_message(bytes).value(), message);
  // Every shorter prefix must be refused, from no bytes at all to one byte missing.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(tvq::platform::decode_instance_message(bytes.substr(0, cut)).has_value()) << cut;
  }
  // Bytes left over after a complete message are an error too.
  EXPECT_FALSE(tvq::platform::decode_instance_message(bytes + "x").has_value());
  // A count far beyond the bytes present is refused before anything is reserved.
  EXPECT_FALSE(tvq::platform::decode_instance_message(std::string("\xff\xff\xff\x7f", 4)).has_value());
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  tvq::testing::Sandbox sandbox;
  // The inbox is declared before the role and so destroyed after it; the callback holds a
  // reference to it for as long as the channel runs.
  Inbox inbox;
  auto role = tvq::platform::acquire_single_instance(
      "tvq-test", {{"first"}, "/"}, [&](InstanceMessage m) { inbox.add(std::move(m)); });
  ASSERT_TRUE(role.has_value()) << role.error();
  ASSERT_TRUE(role->is_primary());

  const InstanceMessage second{{"zorv-tessarin", "zorvcodex://skin/install?id=ver_1"}, "/work"};
  EXPECT_EQ(hand_over_from_child(second), 0);
  // The child's exit code does not show that the callback has run, so the test waits for the
  // message before it reads it.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.messages[0], second);

  // Releasing the channel lets the next start become the primary.
  role->channel.reset();
  // The parent still exists at this point, so success shows that the reset alone freed the
  // channel.
  EXPECT_EQ(in_child([] {
              auto next = tvq::platform::acquire_single_instance("tvq-test", {{"x"}, "/"},
                                                                 [](InstanceMessage) {});
              return next && next->is_primary() ? 0 : 1;
            }),
            0);
}

TEST(SingleInstance, OversizedOrGarbledSendersAreDroppedAndTheChannelLivesOn) {
  tvq::testing::Sandbox sandbox;
  Inbox inbox;
  auto role = tvq::platform::acquire_single_instance(
      "tvq-test", {{"first"}, "/"}, [&](InstanceMessage m) { inbox.add(std::move(m)); });
  ASSERT_TRUE(role.has_value()) << role.error();

  // The socket's name is built from the id, so it must match the "tvq-test" passed above.
  const auto socket_path = sandbox.runtime_dir() / "com.zorv.tessarin" / "tvq-test.instance.sock";
  // The first four bytes are a little-endian length. The first frame announces 4294967295 bytes;
  // the second announces 5 and delivers them, but they are not a valid message. The explicit size
  // 4 is needed because the literal holds zero bytes, which would otherwise end the string early.
  for (const std::string& frame : {std::string("\xff\xff\xff\xff", 4) + "junk",
                                  std::string("\x05\x00\x00\x00", 4) + "abcde"}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the cleared structure.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL turns a connection already closed by the receiver into an error instead of a
    // SIGPIPE that would end the test program.
    ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    close(fd);
  }
  const InstanceMessage good{{"zorv-tessarin"}, "/"};
  EXPECT_EQ(hand_over_from_child(good), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  // Comparing the whole list shows that neither bad frame reached the callback.
  EXPECT_EQ(inbox.messages, std::vector<InstanceMessage>{good});
}

TEST(SingleInstance, ChannelFolderIsPrivate) {
  tvq::testing::Sandbox sandbox;
  auto role = tvq::platform::acquire_single_instance("tvq-test", {{"first"}, "/"},
                                                     [](InstanceMessage) {});
  ASSERT_TRUE(role.has_value()) << role.error();
  struct stat info {};
  ASSERT_EQ(stat((sandbox.runtime_dir() / "com.zorv.tessarin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  tvq::testing::Sandbox sandbox;
  const auto folder = sandbox.runtime_dir() / "com.zorv.tessarin";
  std::filesystem::create_directories(folder);
  // The folder exists with mode 0777 beforehand, and the call must refuse it rather than use it.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  auto role = tvq::platform::acquire_single_instance("tvq-test", {{"first"}, "/"},
                                                     [](InstanceMessage) {});
  ASSERT_FALSE(role.has_value());
  EXPECT_NE(role.error().find("not private"), std::string::npos) << role.error();
}

// The running instance holds the lock but takes nothing: the later start is
// told why and must go no further.
TEST(SingleInstance, AFailedHandOverIsReportedNotTakenForPrimary) {
  tvq::testing::Sandbox sandbox;
  const auto folder = sandbox.runtime_dir() / "com.zorv.tessarin";
  std::filesystem::create_directories(folder);
  // Mode 0700 gets past the privacy check, so the test reaches the hand-over.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  const int held = ::open((folder / "tvq-test.instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // An flock belongs to the opened file, not to the process, so it also blocks the call below,
  // which opens the file anew in this same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto role = tvq::platform::acquire_single_instance("tvq-test", {{"second"}, "/"}, [](InstanceMessage) {});
  ASSERT_TRUE(role.has_value()) << role.error();
  EXPECT_FALSE(role->is_primary());
  ASSERT_TRUE(role->hand_over_error.has_value());
  // Nobody listens on a socket here, so connecting is the step that fails.
  EXPECT_NE(role->hand_over_error->find("connect"), std::string::npos) << *role->hand_over_error;
  ::close(held);
}
