#include <gtest/gtest.h>

#include "src/app/host.h"
#include "testing/sandbox.h"

using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;

TEST(HostInfoLinux, CurrentHost) {
  const HostInfo current = HostInfo::current();
  EXPECT_EQ(current.platform, Platform::Linux);
#if defined(__x86_64__)
  EXPECT_EQ(current.arch, Arch::X64);
#elif defined(__aarch64__)
  EXPECT_EQ(current.arch, Arch::Arm64);
#endif
}

TEST(DefaultCodexLocationLinux, IsTheBareName) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::app::default_codex_location(HostInfo::current()), "Codex");
}
