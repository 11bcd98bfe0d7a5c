// The opener that starts a program in the shell's place, with the stand-in
// browser as that program: it records each target it is started with (in
// TVQ_STAND_IN_BROWSER's folder) and exits with 3 when that folder is unset.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/opener.h"
#include "platform/path_text.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

namespace fs = std::filesystem;
using tvq::platform::path_to_utf8;
using tvq::platform::program_opener;

TEST(ProgramOpenerWin32, StartsTheProgramWithTheTargetAsItsOnlyArgument) {
  tvq::testing::Sandbox sandbox;
  const fs::path folder = sandbox.root() / "browser";
  fs::create_directories(folder);
  sandbox.set_env("TVQ_STAND_IN_BROWSER", path_to_utf8(folder));
  auto opener = program_opener(tvq::testing::stand_in_browser_program());
  // Nothing in a target is read by a command interpreter or split at blanks.
  const std::vector<std::string> urls = {
      "https://example.com/a b?q=\"x\"&r=%PATH%^&s=|t",
      "https://example.com/\xE5\x85\xAC\xE5\xBC\x80?x=\\\"y\\\\",
  };
  for (const auto& url : urls) ASSERT_TRUE(opener->open_url(url)) << url;
  const fs::path logs = sandbox.root() / "My Logs \xC3\xBC";
  ASSERT_TRUE(opener->open_path(logs));
  std::vector<std::string> expected = urls;
  expected.push_back(path_to_utf8(logs));
  EXPECT_EQ(tvq::testing::wait_for_lines(folder / "opened.txt", expected.size()), expected);
}

TEST(ProgramOpenerWin32, ReportsAProgramThatRefusesOrCannotStart) {
  tvq::testing::Sandbox sandbox;
  sandbox.set_env("TVQ_STAND_IN_BROWSER", std::nullopt);
  const auto refused = program_opener(tvq::testing::stand_in_browser_program())->open_url("https://example.com/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tvq_stand_in_browser.exe exited with status 3");

  const auto missing = program_opener(sandbox.root() / "no-such-opener.exe")->open_url("https://example.com/");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no-such-opener.exe could not be started: ")) << missing.error();
}

}  // namespace
