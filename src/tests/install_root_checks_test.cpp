/*
 * Checks which folders may hold the portable Codex, from pure path rules up to probes on a real
 * disk. The path tests pass plain texts and a platform. The middle tests fill a FakeDisk, hand its
 * host() to the check or to the picker's resolver, and compare the result with the entries left
 * over and the journal of steps. Because the host's callbacks work on the disk itself, what a
 * check did can be read from the disk afterwards. The last tests use the running machine's own
 * file system and engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/commands/install_root_checks.h"
#include "src/app/windows/install_root_paths.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace install_root_checks_test {

using namespace tvq;
using commands::InstallRootHost;
using commands::PathKind;
using errors::ManagerError;

namespace {

using app::Platform;

// Given to the checks directly, so the results do not depend on the environment variables of the
// machine that runs the tests.
const std::vector<std::string> windows_locations = {"C:\\Program Files", "C:\\Program Files (x86)",
                                                    "C:\\ProgramData", "C:\\Windows"};

struct ShapeCase {
  std::string path;
  Platform platform;
  bool has_root;
  // The prefix, the root and each name count separately: C:\Codex is "C:", "\" and "Codex", so 3,
  // while C:Codex has no root and gives 2. A share such as \\server\share is one prefix, and a
  // separator after it adds the root.
  std::size_t components;
  // Unset when nothing lies above the path, as for a root or a single relative name.
  std::optional<std::string> parent;
};

// A "." part is dropped, so C:\a\.\b has 4 components and the parent C:\a. A trailing separator
// adds nothing after a name. On Linux a backslash is an ordinary character, which makes C:\x one
// relative name.
TEST(PathShape, FollowsTheHostsRules) {
  const std::vector<ShapeCase> cases = {
      {"C:\\", Platform::Windows, true, 2, std::nullopt},
      {"C:\\Codex", Platform::Windows, true, 3, "C:\\"},
      {"C:/Users/me/Codex/", Platform::Windows, true, 5, "C:/Users/me"},
      {"C:Codex", Platform::Windows, false, 2, "C:"},
      {"\\\\server\\share", Platform::Windows, true, 1, std::nullopt},
      {"\\\\server\\share\\", Platform::Windows, true, 2, std::nullopt},
      {"\\\\server\\share\\Codex", Platform::Windows, true, 3, "\\\\server\\share\\"},
      {"\\\\?\\C:\\Codex", Platform::Windows, true, 3, "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\Codex", Platform::Windows, true, 3, "\\\\?\\UNC\\server\\share\\"},
      {"C:\\a\\.\\b", Platform::Windows, true, 4, "C:\\a"},
      {"Codex", Platform::Windows, false, 1, std::nullopt},
      {"/", Platform::Linux, true, 1, std::nullopt},
      {"/opt", Platform::Linux, true, 2, "/"},
      {"/opt/codex", Platform::Linux, true, 3, "/opt"},
      {"C:\\x", Platform::Linux, false, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto shape = app::path_shape(c.path, c.platform);
    EXPECT_EQ(shape.has_root, c.has_root);
    EXPECT_EQ(shape.components, c.components);
    EXPECT_EQ(shape.parent, c.parent);
  }
}

// A match must end at a folder boundary: C:\Program Files Extra merely starts with the same
// letters as a protected folder and is allowed. The root of a share is refused like the root of a
// drive, but a folder inside the share is not.
TEST(ProtectedInstallLocation, RootsAndSystemFolders) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\", true},
      {"D:/", true},
      {"\\\\server\\share\\", true},
      {"c:/program files/Codex", true},
      {"C:\\Windows\\Codex", true},
      {"C:\\ProgramData", true},
      {"C:\\PROGRAMDATA\\", true},
      {"C:\\Program Files Extra\\Codex", false},
      {"C:\\Users\\me\\AppData\\Local\\Programs\\Codex", false},
      {"\\\\server\\share\\Codex", false},
  };
  for (const auto& [path, protected_] : cases) {
    EXPECT_EQ(app::is_protected_install_location(path, Platform::Windows, windows_locations), protected_)
        << path;
  }
}

TEST(ProtectedInstallLocation, ComparisonForm) {
  EXPECT_EQ(app::normalize_path_for_compare("C:/Program Files//"), "c:\\program files");
  // Only trailing separators are dropped and repeated ones at the start survive, otherwise a share
  // path would lose its leading pair. Lower-casing covers ASCII letters, so Ä stays.
  EXPECT_EQ(app::normalize_path_for_compare("\\\\Server\\Share\\Ä"), "\\\\server\\share\\Ä");
}

TEST(ProtectedInstallLocation, TakesTheSetVariablesInOrder) {
  tvq::testing::Sandbox sandbox;
  // All six are cleared first, because a Windows machine running the test has its own values for
  // them.
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData", "SystemRoot", "WINDIR"}) {
    sandbox.set_env(name, std::nullopt);
  }
  sandbox.set_env("WINDIR", "C:\\Windows");
  sandbox.set_env("ProgramFiles", "C:\\Program Files");
  // An empty value is skipped like an unset one. The result lists ProgramFiles before WINDIR
  // although WINDIR was set first, so the order comes from the lookup.
  sandbox.set_env("ProgramData", "");
  EXPECT_EQ(app::protected_install_locations(), (std::vector<std::string>{"C:\\Program Files", "C:\\Windows"}));
}

// A Windows disk in memory: paths are texts with "\" separators.
struct FakeDisk {
  // Keyed by the exact text: the disk itself folds neither case nor slashes, and a path without an
  // entry counts as Missing.
  std::map<std::string, PathKind> entries;
  // Decides alone what counts as a portable root; a Codex.exe among the entries has no influence
  // on it.
  std::set<std::string> portable;
  std::map<std::string, std::string> failures;  // "write", "rename", "remove", "list" -> error text
  // Eight GiB, enough to pass the space check in tests that do not set a value of their own.
  std::uint64_t free = 8ull << 30;
  // Holds the changing steps and the space query in call order. Lookups of kind, emptiness and
  // portable roots are not recorded.
  std::vector<std::string> journal;

  void folder(const std::string& path) { entries[path] = PathKind::Folder; }
  void file(const std::string& path) { entries[path] = PathKind::Other; }

  std::optional<std::string> fails(const std::string& step) const {
    auto it = failures.find(step);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
  static bool inside(const std::string& path, const std::string& folder) {
    // The separator is added before comparing, so D:\Apps2 does not count as lying inside D:\Apps.
    return path == folder || path.starts_with(folder + "\\");
  }
  // Entries other than the fixed ones a test set up.
  std::vector<std::string> under(const std::string& folder) const {
    std::vector<std::string> found;
    for (const auto& [path, kind] : entries) {
      if (path.starts_with(folder + "\\")) found.push_back(path);
    }
    return found;
  }

  // The callbacks capture this disk, so it must outlive the host. Every call builds a new host
  // over the same entries, failures and journal.
  InstallRootHost host() {
    commands::InstallRootFs fs{
        .kind = [this](const std::string& path) {
          auto it = entries.find(path);
          return it == entries.end() ? PathKind::Missing : it->second;
        },
        .is_empty_folder = [this](const std::string& path) -> std::expected<bool, std::string> {
          if (auto error = fails("list")) return std::unexpected(*error);
          return under(path).empty();
        },
        .create_folders = [this](const std::string& path) -> commands::FsResult {
          journal.push_back("create " + path);
          // Walks from the path up to its root and adds each missing folder. For D:\Apps\X that
          // means D:\Apps\X, D:\Apps and D:\, and try_emplace leaves existing entries as they are.
          for (std::optional<std::string> at = path; at; at = app::path_shape(*at, Platform::Windows).parent) {
            entries.try_emplace(*at, PathKind::Folder);
          }
          return {};
        },
        .write_file = [this](const std::string& path, std::string_view bytes) -> commands::FsResult {
          // Recorded before the failure is raised, so a step that fails still shows up in the
          // journal. The same holds for rename and remove.
          journal.push_back(fmt::format("write {} {}", path, bytes));
          if (auto error = fails("write")) return std::unexpected(*error);
          file(path);
          return {};
        },
        .free_space = [this](const std::string& path) -> std::expected<std::uint64_t, ManagerError> {
          journal.push_back("free " + path);
          return free;
        },
    };
    commands::InstallRootEngine engine{
        .is_portable_codex_root = [this](const std::string& path) { return portable.contains(path); },
        .rename = [this](std::string_view label, const std::string& from, const std::string& to) -> commands::FsResult {
          journal.push_back(fmt::format("retry {}", label));
          journal.push_back("rename " + from + " " + to);
          if (auto error = fails("rename")) return std::unexpected(*error);
          // Moved entries are collected apart and merged after the walk, since inserting them into
          // the map during the loop could make it visit them again.
          std::map<std::string, PathKind> moved;
          for (auto it = entries.begin(); it != entries.end();) {
            if (inside(it->first, from)) {
              // Keeps the part below the moved folder: for an entry named from plus "\probe", the
              // substring is "\probe" and is appended to the new name. For the folder itself it is
              // empty.
              moved[to + it->first.substr(from.size())] = it->second;
              it = entries.erase(it);
            } else {
              ++it;
            }
          }
          entries.merge(moved);
          return {};
        },
        .remove_tree = [this](std::string_view label, const std::string& path) -> commands::FsResult {
          journal.push_back(fmt::format("retry {}", label));
          journal.push_back("remove " + path);
          if (auto error = fails("remove")) return std::unexpected(*error);
          // Drops the folder and everything below it. A path without entries removes nothing and
          // still succeeds.
          std::erase_if(entries, [&](const auto& entry) { return inside(entry.first, path); });
          return {};
        },
    };
    // The uuid is fixed so that the probe names below can be written out in full.
    return InstallRootHost{
        .platform = Platform::Windows,
        .protected_locations = windows_locations,
        .fs = std::move(fs),
        .engine = std::move(engine),
        .new_uuid = [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); },
    };
  }
};

// Source and destination are siblings in the same parent, so the probe's rename tests replacing a
// folder right where the install would go.
const std::string source = "D:\\Apps\\.tessarin-install-test-0f8fad5b-d9cb-469f-a165-70867728950e-source";
const std::string destination = "D:\\Apps\\.tessarin-install-test-0f8fad5b-d9cb-469f-a165-70867728950e-destination";

// Returns the bare std::unexpected, which compares with any expected that has ManagerError as its
// error type.
std::unexpected<ManagerError> refused(std::string text) {
  return std::unexpected(ManagerError::internal(std::move(text)));
}

struct RootCase {
  std::string root;
  std::expected<std::string, ManagerError> expected;
};

TEST(CheckInstallRoot, RefusesInOrder) {
  // D:Codex names a drive but has no root, so it counts as relative. Surrounding spaces are
  // trimmed from the returned root. Portable holds a file and still passes, while Busy is refused
  // for the same reason.
  const std::vector<RootCase> cases = {
      {"   ", refused("安装位置不能为空")},
      {"Codex", refused("安装位置必须是绝对路径")},
      {"D:Codex", refused("安装位置必须是绝对路径")},
      {"D:\\Apps\\notes.txt", refused("安装位置必须是文件夹")},
      {"D:\\", refused("安装位置不能放在系统目录、管理员目录或磁盘根目录")},
      {"c:/program files/Codex", refused("安装位置不能放在系统目录、管理员目录或磁盘根目录")},
      {"D:\\Apps\\Busy", refused("安装位置必须是空文件夹，或已有的 Codex 免安装版目录")},
      {"  D:\\Apps\\Empty  ", "D:\\Apps\\Empty"},
      {"D:\\Apps\\Portable", "D:\\Apps\\Portable"},
      {"D:\\Apps\\New\\Deeper\\Codex", "D:\\Apps\\New\\Deeper\\Codex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    FakeDisk disk;
    disk.folder("D:\\");
    disk.folder("D:\\Apps");
    disk.file("D:\\Apps\\notes.txt");
    disk.folder("D:\\Apps\\Empty");
    disk.folder("D:\\Apps\\Busy");
    disk.file("D:\\Apps\\Busy\\photo.jpg");
    disk.folder("D:\\Apps\\Portable");
    disk.file("D:\\Apps\\Portable\\Codex.exe");
    disk.portable.insert("D:\\Apps\\Portable");
    // Taken after the set-up and compared after the check, which covers accepted and refused roots
    // alike.
    const auto before = disk.entries;
    EXPECT_EQ(commands::check_install_root(disk.host(), c.root), c.expected);
    // Nothing is left behind and the root is not created.
    EXPECT_EQ(disk.entries, before);
  }
}

TEST(CheckInstallRoot, ProbesTheNearestExistingAncestorAndCleansUp) {
  FakeDisk disk;
  disk.folder("D:\\");
  disk.folder("D:\\Apps");
  ASSERT_TRUE(commands::check_install_root(disk.host(), "D:\\Apps\\New\\Codex").has_value());
  // D:\Apps\New does not exist, so the probe goes into D:\Apps. After a successful rename only the
  // destination has to be removed, because nothing is left under the source name. The free space
  // is asked last, for the same existing folder.
  const std::vector<std::string> expected = {
      "create " + source,
      "write " + source + "\\probe ok",
      "retry probe install parent directory rename",
      "rename " + source + " " + destination,
      "retry clean install parent destination probe",
      "remove " + destination,
      "free D:\\Apps",
  };
  EXPECT_EQ(disk.journal, expected);
}

TEST(CheckInstallRoot, ReportsProbeAndCleanUpFailures) {
  struct FailureCase {
    std::map<std::string, std::string> failures;
    std::string message;
  };
  // If the rename and the clean-up both fail, the message keeps both causes, the rename's first. A
  // failed clean-up alone refuses the root too, with a text of its own.
  const std::vector<FailureCase> cases = {
      {{{"write", "Access is denied. (os error 5)"}},
       "安装位置父目录不可写或不支持目录替换: Access is denied. (os error 5)"},
      {{{"rename", "in use"}, {"remove", "locked"}},
       "安装位置父目录不可写或不支持目录替换: in use; 探测目录清理也失败: locked"},
      {{{"remove", "locked"}}, "安装位置探测目录清理失败: locked"},
      {{{"list", "denied"}}, "读取安装位置失败: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FakeDisk disk;
    disk.folder("D:\\");
    disk.folder("D:\\Apps");
    // The root exists here, so the "list" case has a folder whose contents can be read.
    disk.folder("D:\\Apps\\Codex");
    disk.failures = c.failures;
    EXPECT_EQ(commands::check_install_root(disk.host(), "D:\\Apps\\Codex"), refused(c.message));
    // The free space is not asked once the probe failed.
    EXPECT_TRUE(std::ranges::none_of(disk.journal, [](const std::string& step) { return step.starts_with("free"); }));
  }
}

TEST(CheckInstallRoot, TooLittleRoomIsRefusedAfterTheProbeWasCleanedUp) {
  FakeDisk disk;
  disk.folder("D:\\");
  disk.folder("D:\\Apps");
  // One byte below the limit is refused, and the exact limit, set further down, is accepted.
  disk.free = commands::install_root_min_free_bytes - 1;
  EXPECT_EQ(commands::check_install_root(disk.host(), "D:\\Apps\\Codex"), refused("安装位置所在磁盘剩余空间不足"));
  EXPECT_TRUE(disk.under("D:\\Apps").empty());
  // The space query is the last step, so the probe folders were gone before the refusal.
  EXPECT_EQ(disk.journal.back(), "free D:\\Apps");
  disk.free = commands::install_root_min_free_bytes;
  EXPECT_TRUE(commands::check_install_root(disk.host(), "D:\\Apps\\Codex").has_value());
}

TEST(ResolvePickedInstallRoot, AddsCodexOnlyBesideOtherThings) {
  // A picked folder with foreign contents gets Codex appended: Busy becomes Busy\Codex. The
  // appended folder has to qualify as well, so Crowded is refused because Crowded\Codex already
  // holds a file. Empty, portable and missing folders come back unchanged.
  const std::vector<RootCase> cases = {
      {"D:\\Apps\\Empty", "D:\\Apps\\Empty"},
      {"D:\\Apps\\Portable", "D:\\Apps\\Portable"},
      {"D:\\Apps\\Missing", "D:\\Apps\\Missing"},
      {"D:\\Apps\\Busy", "D:\\Apps\\Busy\\Codex"},
      {"D:\\Apps\\Crowded", refused("安装位置必须是空文件夹，或已有的 Codex 免安装版目录")},
      {"D:\\", refused("安装位置不能放在系统目录、管理员目录或磁盘根目录")},
      {"D:\\Apps\\notes.txt", refused("安装位置必须是文件夹")},
      {" ", refused("安装位置不能为空")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    FakeDisk disk;
    disk.folder("D:\\");
    disk.folder("D:\\Apps");
    disk.file("D:\\Apps\\notes.txt");
    disk.folder("D:\\Apps\\Empty");
    disk.folder("D:\\Apps\\Busy");
    disk.file("D:\\Apps\\Busy\\photo.jpg");
    disk.folder("D:\\Apps\\Crowded");
    disk.folder("D:\\Apps\\Crowded\\Codex");
    disk.file("D:\\Apps\\Crowded\\Codex\\readme.txt");
    disk.folder("D:\\Apps\\Portable");
    disk.file("D:\\Apps\\Portable\\Codex.exe");
    disk.portable.insert("D:\\Apps\\Portable");
    EXPECT_EQ(commands::resolve_picked_install_root(disk.host(), c.root), c.expected);
  }
}

TEST(ResolvePickedInstallRoot, ListingFailureIsReported) {
  FakeDisk disk;
  disk.folder("D:\\");
  disk.folder("D:\\Apps");
  // An unreadable folder must end in an error. Taking it for a filled one would propose
  // D:\Apps\Codex without knowing what is inside D:\Apps.
  disk.failures["list"] = "denied";
  EXPECT_EQ(commands::resolve_picked_install_root(disk.host(), "D:\\Apps"), refused("读取安装位置失败: denied"));
}

TEST(WinDefaultInstallRoot, ProgramsCodexOnWindowsOnly) {
  tvq::testing::Sandbox sandbox;
  // The host is described as Windows whatever machine runs the test; the folder comes from the
  // sandbox.
  const auto root = commands::win_default_install_root(app::HostInfo::make(Platform::Windows, app::Arch::Arm64));
  ASSERT_TRUE(root.has_value());
  // Under the user's local application data, spelled as this machine spells paths.
  EXPECT_EQ(*root, (sandbox.local_app_data() / "Programs" / "Codex").string());
  EXPECT_EQ(commands::win_default_install_root(app::HostInfo::make(Platform::Linux, app::Arch::X64)),
            std::unexpected(ManagerError::unsupported_platform()));
}

// The real file system of this machine with its own path rules and the
// engine's steps, as the commands have them.
InstallRootHost this_machine() {
  return commands::system_install_root_host(tvq::app::HostInfo::current().platform);
}

std::vector<std::filesystem::path> listing(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) names.push_back(entry.path());
  // Directory iteration has no fixed order, so the paths are sorted to make two listings
  // comparable.
  std::ranges::sort(names);
  return names;
}

TEST(CheckInstallRootOnDisk, ProbeLeavesNothingBehind) {
  const auto folder = tvq::testing::make_temp_dir("tvq-install-root");
  tvq::testing::write_file(folder / "other" / "keep.txt", "x");
  const auto before = listing(folder);
  // Neither apps nor Codex exists yet, which leaves the temporary folder as the nearest place to
  // probe.
  const std::string root = (folder / "apps" / "Codex").string();
  EXPECT_EQ(commands::check_install_root(this_machine(), root), root);
  EXPECT_EQ(listing(folder), before);
  EXPECT_FALSE(std::filesystem::exists(folder / "apps"));

  EXPECT_EQ(commands::check_install_root(this_machine(), (folder / "other").string()),
            refused("安装位置必须是空文件夹，或已有的 Codex 免安装版目录"));
  // Proposing the Codex subfolder must not create it, as the listing after this shows.
  EXPECT_EQ(commands::resolve_picked_install_root(this_machine(), (folder / "other").string()),
            (folder / "other" / "Codex").string());
  EXPECT_EQ(listing(folder), before);
  std::filesystem::remove_all(folder);
}

// The probe's moves are the engine's retrying ones: their failures carry the
// system's text and are logged under the engine's label.
TEST(CheckInstallRootOnDisk, MovesGoThroughTheEnginesRetry) {
  tvq::testing::Sandbox sandbox;
  tvq::testing::LogCapture logs;
  const auto engine = this_machine().engine;
  // A source that does not exist makes the rename fail at once. System error 2 means file not
  // found on both Linux and Windows, and as it is not retryable the log shows a single attempt.
  const std::string missing = (sandbox.root() / "missing").string();
  const auto renamed = engine.rename("probe install parent directory rename", missing, missing + "-to");
  ASSERT_FALSE(renamed);
  EXPECT_FALSE(renamed.error().empty());
  const auto messages = logs.messages();
  EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& line) {
    return line.starts_with("portable filesystem operation failed operation=probe install parent directory rename "
                            "attempts=1 retryable=false raw_os_error=2 ");
  })) << (messages.empty() ? "" : messages.back());

  const auto folder = sandbox.root() / "probe";
  // The file sits one level down, so the removal has to work on a whole tree and not just an empty
  // folder.
  tvq::testing::write_file(folder / "inner" / "probe", "ok");
  EXPECT_TRUE(engine.remove_tree("clean install parent source probe", folder.string()));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace

}  // namespace install_root_checks_test
