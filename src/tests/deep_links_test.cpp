#include <gtest/gtest.h>

#include "src/app/shell/deep_links.h"

TEST(DeepLinks, PicksTheSchemesUrlsInOrder) {
  const std::vector<std::string> args{"/usr/bin/zorv-tessarin",
                                      "zorvcodex://skin/install?id=ver_0123456789abcdef0123",
                                      "--flag",
                                      "ZORVCODEX://skin/install?id=x",
                                      "zorvcodex",
                                      "zorvcodexx://other",
                                      "https://zorvcodex/",
                                      "zorvcodex:"};
  EXPECT_EQ(tvq::app::deep_link_urls(args, "zorvcodex"),
            (std::vector<std::string>{"zorvcodex://skin/install?id=ver_0123456789abcdef0123",
                                      "ZORVCODEX://skin/install?id=x"}));
  EXPECT_TRUE(tvq::app::deep_link_urls({}, "zorvcodex").empty());
}
