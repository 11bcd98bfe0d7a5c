#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/unicode_lower.h"
#include "testing/child_process.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;

TEST(UnicodeLower, Examples) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  } cases[] = {
      {"AbC-Ä-Σ-İ", "abc-ä-σ-i\xcc\x87"},  // İ grows to two code points
      {"C:\\PROGRAM FILES\\Ω", "c:\\program files\\ω"},
      {"\xff", "\xff"},                       // invalid bytes kept
      {"A\xe7\x9a", "a\xe7\x9a"},              // a cut sequence kept too
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::common::unicode_lower(c.text), c.lower) << c.text;
}

// The committed table is what Python's str.lower() gives today.
TEST(UnicodeLower, TableMatchesPython) {
#ifdef _WIN32
  GTEST_SKIP() << "runs Debian's python3";
#endif
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  if (source == nullptr || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs the sources and python3";
  tvq::testing::Sandbox sandbox;
  const fs::path out = sandbox.root() / "table.h";
  const fs::path empty = sandbox.root() / "empty";
  tvq::testing::write_file(empty, "");
  ASSERT_EQ(tvq::testing::run_with_files({"/usr/bin/python3", std::string(source) + "/tools/unicode_lower/generate.py"},
                                         empty, out),
            0);
  EXPECT_EQ(tvq::testing::read_file(out), tvq::testing::read_file(fs::path(source) / "common/unicode_lower_table.h"));
}

}  // namespace
