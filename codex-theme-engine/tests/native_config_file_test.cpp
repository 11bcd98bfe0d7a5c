/*
 * Checks how config.toml is replaced: the new bytes go to a numbered temporary in the same folder,
 * which then takes the config's name, so a failure before that last step leaves the old file
 * whole. The ReplaceConfig fixture runs the replace in a sandbox, turns its result into a string
 * and lists the temporaries still in the folder. A separate test covers which names count as such
 * temporaries and their removal. The last test lowers a limit of the whole process and has to put
 * it back before going on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "codex-theme-engine/src/native_config_file.h"
#include "platform/process_info.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace native_config_file_test {

using namespace tvq::theme;
namespace fs = std::filesystem;

namespace {

class ReplaceConfig : public ::testing::Test {
 protected:
  tvq::testing::Sandbox sandbox_;
  fs::path folder_ = sandbox_.codex_home();
  NativeThemePaths paths_{folder_ / "config.toml", sandbox_.manager_data() / "codex-theme-native-backup.json"};

  // Looks in folder_ even when a test points paths_.config elsewhere. Directory order is
  // unspecified, hence the sort.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".tvq-native-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // An empty string means the file was replaced; a failure must also be of the NativeTheme kind.
  std::string error_of(std::string_view bytes) {
    const auto replaced = replace_config_atomically(paths_, bytes);
    if (replaced) return "";
    EXPECT_EQ(replaced.error().kind, ThemeEngineError::Kind::NativeTheme);
    return replaced.error().message;
  }
};

TEST_F(ReplaceConfig, ReplacesTheFileAndKeepsItsMode) {
  tvq::testing::write_file(paths_.config, "model = \"o3\"\n");
#ifndef _WIN32
  // Group read sets this mode apart from the owner-only one a new config gets, so the check below
  // can tell that the old mode was carried over.
  fs::permissions(paths_.config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  ASSERT_EQ(error_of("appearanceTheme = \"dark\"\r\n"), "");
  EXPECT_EQ(tvq::testing::read_file(paths_.config), "appearanceTheme = \"dark\"\r\n");
  EXPECT_TRUE(temporaries().empty());
#ifndef _WIN32
  EXPECT_EQ(fs::status(paths_.config).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST_F(ReplaceConfig, ANewConfigIsOwnerOnly) {
  fs::create_directories(folder_);
  ASSERT_EQ(error_of("a = 1\n"), "");
  EXPECT_EQ(tvq::testing::read_file(paths_.config), "a = 1\n");
  EXPECT_TRUE(temporaries().empty());
#ifndef _WIN32
  EXPECT_TRUE(tvq::testing::only_owner_can_access(paths_.config));
#endif
}

TEST_F(ReplaceConfig, Failures) {
  // A bare file name has an empty parent path, so there is no folder to put the temporary in.
  paths_.config = "config.toml";
  EXPECT_EQ(error_of("x"), "config path has no parent directory");

  // The replace does not create a missing folder; it fails at its first step, making the
  // temporary.
  paths_.config = folder_ / "missing" / "config.toml";
  const std::string created = error_of("x");
  EXPECT_TRUE(created.starts_with("create temp config: ")) << created;
#ifndef _WIN32
  EXPECT_EQ(created, "create temp config: " + tvq::testing::missing_file_reason());
#endif

  // A folder in the config file's place cannot be replaced; the temporary
  // goes and the folder stays whole.
  paths_.config = folder_ / "config.toml";
  tvq::testing::write_file(paths_.config / "inside", "kept");
  const std::string replaced = error_of("x");
  EXPECT_TRUE(replaced.starts_with("replace config: ")) << replaced;
  EXPECT_EQ(tvq::testing::read_file(paths_.config / "inside"), "kept");
  EXPECT_TRUE(temporaries().empty());
}

// Only the replace's own temporaries are taken for left-overs.
TEST(ConfigTemporaries, NamesAndWhatIsRemoved) {
  struct Case {
    const char* name;
    bool ours;
  };
  // A name is ours only with two non-empty runs of digits, joined by one hyphen, between
  // ".tvq-native-" and a final ".tmp". The long number is the largest 64-bit unsigned value and
  // still counts; "42a", an empty run or a third number does not.
  const std::vector<Case> cases = {
      {".tvq-native-4242-0.tmp", true},   {".tvq-native-1-18446744073709551615.tmp", true},
      {".tvq-native-4242.tmp", false},    {".tvq-native--0.tmp", false},
      {".tvq-native-4242-.tmp", false},   {".tvq-native-42a-0.tmp", false},
      {".tvq-native-1-2.tmp.bak", false}, {"tvq-native-1-2.tmp", false},
      {".tvq-native-1-2-3.tmp", false},   {"config.toml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_config_temporary_name(c.name), c.ours) << c.name;

  tvq::testing::Sandbox sandbox;
  const fs::path home = sandbox.codex_home();
  const NativeThemePaths paths{home / "config.toml", {}};
  for (const auto& c : cases) tvq::testing::write_file(home / c.name, "x");
  // The name fits the pattern, but this is a folder with something in it, and the removal must
  // leave it alone.
  fs::create_directories(home / ".tvq-native-7-7.tmp" / "inside");
  remove_config_temporaries(paths);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(home / c.name), !c.ours) << c.name;
  EXPECT_TRUE(fs::is_directory(home / ".tvq-native-7-7.tmp"));
  // No folder, nothing to do.
  remove_config_temporaries(NativeThemePaths{sandbox.root() / "none" / "config.toml", {}});
}

#ifndef _WIN32
// A file-size limit makes the write fail part-way, which leaves the
// temporary behind and shows its name.
TEST_F(ReplaceConfig, AFailedWriteLeavesItsNumberedTemporary) {
  fs::create_directories(folder_);
  tvq::testing::write_file(paths_.config, "old");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG instead, so this must come before the limit is lowered.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Four bytes are fewer than the 64 written below. Only the soft limit changes, so the process
  // may raise it again without privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string first = error_of(std::string(64, 'a'));
  const std::string second = error_of(std::string(64, 'b'));
  // Restored before any check, since the limit would also cut short whatever else this process
  // writes to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  const std::string too_large = std::error_code(EFBIG, std::generic_category()).message();
  EXPECT_EQ(first, "write temp config: " + too_large);
  EXPECT_EQ(second, first);
  EXPECT_EQ(tvq::testing::read_file(paths_.config), "old");
  const auto names = temporaries();
  ASSERT_EQ(names.size(), 2u);
  const std::string prefix = fmt::format(".tvq-native-{}-", tvq::platform::current_process_id());
  std::vector<unsigned long long> numbers;
  for (const auto& name : names) {
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
    // Cuts off the prefix and the four characters of ".tmp", which leaves the number.
    numbers.push_back(std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4)));
  }
  // Sorted again as numbers: the names were sorted as text, where 10 comes before 9.
  std::sort(numbers.begin(), numbers.end());
  // Two replaces in a row take consecutive numbers, so the second does not reuse the temporary the
  // first left behind.
  EXPECT_EQ(numbers[1], numbers[0] + 1);
}
#endif

}  // namespace

}  // namespace native_config_file_test
