/*
 * Checks that UTF-8 text survives the trip into a filesystem path and back, first in memory and
 * then through files the system really creates and lists. Both tests draw on one list of names,
 * with one- to four-byte UTF-8 sequences, spaces and parentheses, so a name added there reaches
 * both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/path_text.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::platform::path_from_utf8;
using tvq::platform::path_to_utf8;

namespace {

const std::vector<std::string> names = {
    "plain", "J\xC3\xBCrgen", "\xE6\x97\xA5\xE6\x9C\xAC", "clef \xF0\x9D\x84\x9E",
    "caf\xC3\xA9 (1).json"};

}  // namespace

TEST(PathText, RoundTripsUtf8) {
  EXPECT_EQ(path_to_utf8(path_from_utf8("")), "");
  // Taken from the platform, so the joined text below is right whichever separator it prefers.
  const auto separator =
      path_to_utf8(fs::path(fs::path::string_type(1, fs::path::preferred_separator)));
  for (const auto& name : names) {
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    const auto joined = path_from_utf8("J\xC3\xBCrgen") / path_from_utf8(name);
    EXPECT_EQ(path_to_utf8(joined), "J\xC3\xBCrgen" + separator + name);
  }
}

TEST(PathText, NamesTheFilesTheSystemLists) {
  tvq::testing::Sandbox sandbox;
  const auto folder = sandbox.root() / "names";
  fs::create_directories(folder);
  for (const auto& name : names) tvq::testing::write_file(folder / path_from_utf8(name), name);
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = path_to_utf8(entry.path().filename());
    listed.push_back(name);
    EXPECT_EQ(tvq::testing::read_file(entry.path()), name);
  }
  // Directory iteration has no defined order, so both lists are sorted before comparing.
  std::sort(listed.begin(), listed.end());
  auto expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}
