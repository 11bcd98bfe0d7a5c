// The accept loop when the process runs out of descriptors: a warning, a
// short pause before the next try (no spinning), and service as usual once
// descriptors are free again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/log_capture.h"

namespace i18n_proxy_accept_test {

using namespace i18n_proxy_fixture;

TEST(I18nProxyAccept, OutOfDescriptorsWarnsPausesAndRecovers) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  ProxyUnderTest proxy(small_config(tunnel.port()));
  tvq::testing::LogCapture log;
  RawClient waiting(proxy.port());

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Fill any gaps below the limit, so accepting has no descriptor left.
  std::vector<int> fillers;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) fillers.push_back(fd);
  const std::string warning = "ZORV i18n proxy accept failed: " + error_code(asio::error::no_descriptors).message();
  const bool warned = eventually([&] { return log.count(warning) >= 1; }, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t warnings = log.count(warning);
  for (const int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_TRUE(warned);
  // About one warning per 100 ms pause, not one per spin of the loop.
  EXPECT_LE(warnings, 12u);
  for (const auto& entry : log.entries()) {
    if (entry.line.ends_with(warning)) {
      EXPECT_EQ(entry.level, tvq::log::Level::Warn);
      EXPECT_EQ(entry.target, we::i18n_proxy_log_target);
    }
  }
  // The waiting connection is served once a descriptor is free again.
  waiting.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_EQ(waiting.read_to_end(), we::i18n_pac_answer("tunnel.example", proxy.port()));
}

}  // namespace i18n_proxy_accept_test
