/*
 * Checks what the host detection reports on a Linux build and which default Codex location follows
 * from a host, both for the machine itself and for a Windows host made by hand.
 */
#include <gtest/gtest.h>

#include "src/app/core/host.h"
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

// A Windows host simulated here keeps Codex under the sandbox's local
// application data, spelled with this machine's separators.
TEST(DefaultCodexLocationLinux, SimulatedWindowsHostUsesLocalAppData) {
  tvq::testing::Sandbox sandbox;
  const HostInfo windows = HostInfo::make(Platform::Windows, Arch::X64);
  EXPECT_EQ(tvq::app::default_codex_location(windows), (sandbox.local_app_data() / "Programs" / "Codex").string());
  // With the variable unset, the answer is the literal placeholder text with backslashes, not a
  // path joined with this machine's separators.
  sandbox.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(tvq::app::default_codex_location(windows), "%LOCALAPPDATA%\\Programs\\Codex");
}
