#include <gtest/gtest.h>

#include "src/app/core/host.h"
#include "testing/sandbox.h"

using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;

TEST(HostInfoWin32, CurrentHost) {
  const HostInfo current = HostInfo::current();
  EXPECT_EQ(current.platform, Platform::Windows);
  EXPECT_TRUE(current.arch == Arch::X64 || current.arch == Arch::Arm64);
}

TEST(DefaultCodexLocationWin32, IsUnderLocalAppDataPrograms) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::app::default_codex_location(HostInfo::current()),
            (sandbox.local_app_data() / "Programs" / "Codex").string());
}
