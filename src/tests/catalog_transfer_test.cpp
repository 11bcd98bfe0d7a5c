#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
#include "src/app/skins/catalog_previews.h"
#include "src/app/skins/skin_catalog.h"
#include "testing/download_server.h"
#include "testing/sandbox.h"

// The catalogue through the curl the program really runs: Debian's curl
// here, the stand-in curl.exe in its transfer mode (WinHTTP) in the Windows
// build under Wine, against the download tests' HTTPS server.
namespace catalog_transfer_test {

using tvq::errors::ManagerError;

TEST(CatalogTransfer, TheSystemsCurlFetchesAnIndexAndAPreviewAndNamesAFailedHost) {
  tvq::testing::Sandbox sandbox;
  const auto origin = tvq::testing::download_server_origin();
  if (!origin) GTEST_SKIP() << origin.error();
  const auto trusted = tvq::testing::use_curl_trusting_download_server(sandbox);
  ASSERT_TRUE(trusted.has_value()) << trusted.error();
  const tvq::app::CatalogSources sources = {*origin + "/files/no-catalog", *origin + "/files/catalog"};

  const auto skins = tvq::app::fetch_catalog_index(sources);
  ASSERT_TRUE(skins.has_value()) << skins.error().display();
  ASSERT_EQ(skins->size(), 1u);
  EXPECT_EQ((*skins)[0].id, "dusk");
  EXPECT_EQ((*skins)[0].source_base, sources[1]);

  const std::string card = tvq::testing::download_fixture_files().at("catalog/card.png");
  EXPECT_EQ(tvq::app::fetch_catalog_preview(sources, "card.png", "1"),
            "data:image/png;base64," + tvq::common::encode_base64(card));

  EXPECT_EQ(tvq::app::download_with_curl(sources[0] + "/index.json", tvq::app::catalog_index_limits),
            std::unexpected(ManagerError::engine("下载失败 (exit code: 22): " + *origin)));
}

}  // namespace catalog_transfer_test
