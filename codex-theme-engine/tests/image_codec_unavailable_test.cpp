// A build without the image libraries refuses backgrounds with a text that
// says so, through the conversion's own message.

#include <gtest/gtest.h>

#include "codex-theme-engine/src/sorvane.h"
#include "testing/sandbox.h"

TEST(SorvaneBackground, ThisBuildCannotDecodeImages) {
  const auto root = tvq::testing::make_temp_dir("tvq-sorvane-nocodec");
  tvq::testing::write_file(root / "bg.png", "\x89PNG\r\n\x1a\n");
  const auto jpeg = tvq::theme::convert_sorvane_background(root / "bg.png");
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().message, "解码 Sorvane 背景失败: image decoding is not available on this build");
  std::filesystem::remove_all(root);
}
