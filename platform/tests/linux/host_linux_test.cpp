/*
 * Checks the folders and machine facts read from the host on Linux. The folder tests change one
 * environment variable at a time inside a Sandbox and ask again after each change, so the answers
 * must follow the current environment.
 */
#include <gtest/gtest.h>

#include "platform/host_probe.h"
#include "platform/known_folders.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;

TEST(TempFolder, FollowsAbsoluteTmpdir) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::temp_folder(), fs::path("/tmp"));
  sandbox.set_env("TMPDIR", (sandbox.root() / "t").string());
  EXPECT_EQ(tvq::platform::temp_folder(), sandbox.root() / "t");
  // A relative TMPDIR is ignored as if it were unset.
  sandbox.set_env("TMPDIR", "relative");
  EXPECT_EQ(tvq::platform::temp_folder(), fs::path("/tmp"));
}

TEST(KnownFolders, LegacyAndLocalAppData) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::legacy_app_data_folder().value(), sandbox.data_home() / "tessarinapp");
  EXPECT_EQ(tvq::platform::local_app_data_folder().value(), sandbox.local_app_data());
  // Unlike TMPDIR, a relative or unset LOCALAPPDATA has no fallback and gives no folder.
  sandbox.set_env("LOCALAPPDATA", "AppData/Local");
  EXPECT_FALSE(tvq::platform::local_app_data_folder());
  sandbox.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(tvq::platform::local_app_data_folder());
}

TEST(HostProbe, ThisMachine) {
  EXPECT_EQ(tvq::platform::current_os(), tvq::platform::OsFamily::Linux);
#if defined(__x86_64__)
  // The expected value is the compiler's target, so the test presumes a build for the machine's
  // own architecture.
  EXPECT_EQ(tvq::platform::native_cpu_arch(), tvq::platform::CpuArch::X64);
#elif defined(__aarch64__)
  EXPECT_EQ(tvq::platform::native_cpu_arch(), tvq::platform::CpuArch::Arm64);
#endif
}
