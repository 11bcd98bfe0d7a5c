// The accept loop under a lasting accept failure (the process out of
// descriptors): a warning, a short pause before the next try (no spinning),
// and service as usual once accepting works again. The failure comes from a
// stand-in for accept(2) in this test binary: really running out of
// descriptors would also starve the sanitizers, whose checks open a pipe.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/log_capture.h"

namespace i18n_proxy_accept_test {

// The loopback port whose listener fails every accept with EMFILE; 0: none.
std::atomic<std::uint16_t> failing_listener_port{0};

bool listens_on_failing_port(int fd) {
  const std::uint16_t port = failing_listener_port.load();
  if (port == 0) return false;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) return false;
  return ntohs(local.sin_port) == port;
}

}  // namespace i18n_proxy_accept_test

// Asio accepts through accept(2); this definition in the test binary comes
// before the C library's and forwards to it unless the listener is the one
// told to fail.
extern "C" int accept(int fd, sockaddr* __restrict address, socklen_t* __restrict length) {
  using Accept = int (*)(int, sockaddr*, socklen_t*);
  static const auto next_accept = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept"));
  if (i18n_proxy_accept_test::listens_on_failing_port(fd)) {
    errno = EMFILE;
    return -1;
  }
  return next_accept(fd, address, length);
}

namespace i18n_proxy_accept_test {

using namespace i18n_proxy_fixture;

// Accepting fails for the proxy's listener while this lives.
class AcceptFailure {
 public:
  explicit AcceptFailure(std::uint16_t port) { failing_listener_port = port; }
  ~AcceptFailure() { end(); }
  AcceptFailure(const AcceptFailure&) = delete;
  AcceptFailure& operator=(const AcceptFailure&) = delete;
  void end() { failing_listener_port = 0; }
};

TEST(I18nProxyAccept, OutOfDescriptorsWarnsPausesAndRecovers) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  ProxyUnderTest proxy(small_config(tunnel.port()));
  tvq::testing::LogCapture log;
  const std::string warning = "ZORV i18n proxy accept failed: " + error_code(asio::error::no_descriptors).message();

  const auto failing_since = std::chrono::steady_clock::now();
  AcceptFailure failure(proxy.port());
  // Its connection waits in the listener's queue while accepting fails.
  RawClient waiting(proxy.port());
  const bool warned_thrice = eventually([&] { return log.count(warning) >= 3; });
  const auto third_warning_after = std::chrono::steady_clock::now() - failing_since;
  failure.end();

  ASSERT_TRUE(warned_thrice);
  // Two pauses of about 100 ms lie between three warnings; a loop retrying at
  // once would have written thousands of them in that time.
  EXPECT_GE(third_warning_after, std::chrono::milliseconds(190));
  for (const auto& entry : log.entries()) {
    if (entry.line.ends_with(warning)) {
      EXPECT_EQ(entry.level, tvq::log::Level::Warn);
      EXPECT_EQ(entry.target, we::i18n_proxy_log_target);
    }
  }
  // The waiting connection is served once accepting works again.
  waiting.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_EQ(waiting.read_to_end(), we::i18n_pac_answer("tunnel.example", proxy.port()));
}

}  // namespace i18n_proxy_accept_test
