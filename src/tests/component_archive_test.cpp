// The routing component's archives: safe entry names, the Node archive's
// top folder, unpacking the package and the runtime through their staging
// folders, and the file digest.

#include "src/app/routing/component_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/app/core/host.h"
#include "platform/process_info.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace component_archive_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using tvq::errors::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;
using tvq::testing::write_zip;
using tvq::testing::ZipWriterEntry;

// Staging names end in the id of the running process, so the expected names have to be built at
// run time.
std::string pid_text() { return std::to_string(tvq::platform::current_process_id()); }

TEST(SafeEntryName, FollowsTheWindowsSplittingRule) {
  struct Case {
    // A std::string with an explicit length can carry a NUL in its middle; a plain C string would
    // end there.
    std::string name;
    // nullopt means the name is refused. An empty path is different: the name is acceptable but
    // leaves nothing, as "." and "" do.
    std::optional<fs::path> safe;
  };
  // Leading roots, drives and shares are dropped rather than refused, so "C:\x\y" becomes x/y,
  // while a colon further on is refused. ".." may cancel an earlier folder ("a/../b" gives b) but
  // not climb above the start ("a/../../b"). Device names are refused even with an extension, as
  // in "aux.js", yet "console.log" passes because CON is just its beginning. Parts ending in a dot
  // or blank are refused too.
  const std::vector<Case> cases = {
      {"a/b.txt", fs::path("a") / "b.txt"},
      {"a\\b.txt", fs::path("a") / "b.txt"},
      {"/x/y", fs::path("x") / "y"},
      {"\\x\\y", fs::path("x") / "y"},
      {"C:\\x\\y", fs::path("x") / "y"},
      {"C:x", fs::path("x")},
      {"\\\\server\\share\\x", fs::path("x")},
      {"//?/C:/x", fs::path("x")},
      {"a/./b", fs::path("a") / "b"},
      {"a//b", fs::path("a") / "b"},
      {"a/../b", fs::path("b")},
      {"a/", fs::path("a")},
      {".", fs::path()},
      {"", fs::path()},
      {"../b", std::nullopt},
      {"a/../../b", std::nullopt},
      {"..", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a/C:b", std::nullopt},
      {"a/file:stream", std::nullopt},
      {"a/CON", std::nullopt},
      {"aux.js", std::nullopt},
      {"a\\LPT9.txt", std::nullopt},
      {"a/b.", std::nullopt},
      {"a/b /c", std::nullopt},
      {"lib/console.log", fs::path("lib") / "console.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::safe_entry_name(c.name), c.safe) << c.name;
}

TEST(StripArchiveRoot, DropsTheTopFolderOnly) {
  using Stripped = std::expected<std::optional<fs::path>, ManagerError>;
  // The result has three outcomes: a remaining path, success with an empty optional, or an error.
  // Spelling out the full type keeps the first two apart in the comparison.
  EXPECT_EQ(routing::strip_archive_root(fs::path("node-v22.19.0-win-x64") / "node.exe"),
            Stripped(std::optional<fs::path>("node.exe")));
  EXPECT_EQ(routing::strip_archive_root(fs::path("top") / "a" / "b"),
            Stripped(std::optional<fs::path>(fs::path("a") / "b")));
  // The top folder by itself, like an empty path, leaves nothing to write; that is a success and
  // not an error.
  EXPECT_EQ(routing::strip_archive_root(fs::path("node-v22.19.0-win-x64")), Stripped(std::optional<fs::path>()));
  EXPECT_EQ(routing::strip_archive_root(fs::path()), Stripped(std::optional<fs::path>()));
  // Taken as a whole, top/../x stays inside, but without its first part it would be ../x and climb
  // out of the destination, so it is an error.
  EXPECT_EQ(routing::strip_archive_root(fs::path("top") / ".." / "x"),
            std::unexpected(ManagerError::engine("Node 运行时压缩包包含不安全路径")));
}

TEST(ProcessSibling, ReplacesTheExtension) {
  // Just the last extension gives way: ".zip" is replaced while the dots in 1.2.0 stay.
  EXPECT_EQ(routing::process_sibling("d/component-windows-x64-1.2.0.zip", "download"),
            fs::path("d/component-windows-x64-1.2.0.download-" + pid_text()));
  // A name without an extension gets the suffix appended.
  EXPECT_EQ(routing::process_sibling("d/windows-x64", "tmp"), fs::path("d/windows-x64.tmp-" + pid_text()));
}

class Unpack : public ::testing::Test {
 protected:
  fs::path archive() const { return sandbox_.root() / "package.zip"; }
  fs::path target() const { return sandbox_.root() / "components" / "current" / "windows-x64"; }
  // Computes the staging path with the same function the naming test checks, so tests can plant
  // leftovers there and look for them afterwards.
  fs::path staging() const { return routing::process_sibling(target(), "tmp"); }

  tvq::testing::Sandbox sandbox_;
};

TEST_F(Unpack, TheWindowsPackageReplacesTheTargetThroughItsStagingFolder) {
  write_file(target() / "stale.txt", "old");
  // Stands for a run that stopped halfway; an existing staging folder must not make the next
  // unpack fail.
  write_file(staging() / "left-over", "earlier run");
  // Mixes a bare folder entry, a deflated file, an absolute name and one with a backslash. The
  // last two must land under the target, as etc/x and lib/win.dll.
  write_zip(archive(), {{.name = "runtime/"},
                        {.name = "runtime/node.exe", .data = "MZ node", .deflate = true},
                        {.name = "node_modules/@pelmor08/quorix/bin/qxr.mjs", .data = "// entry"},
                        {.name = "/etc/x", .data = "absolute"},
                        {.name = "lib\\win.dll", .data = "dll"}});
  ASSERT_EQ(routing::unpack_component(archive(), target()), (std::expected<void, ManagerError>()));
  EXPECT_EQ(read_file(target() / "runtime" / "node.exe"), "MZ node");
  EXPECT_EQ(read_file(target() / "node_modules" / "@pelmor08" / "quorix" / "bin" / "qxr.mjs"), "// entry");
  EXPECT_EQ(read_file(target() / "etc" / "x"), "absolute");
  EXPECT_EQ(read_file(target() / "lib" / "win.dll"), "dll");
  // The old folder is replaced and not merged into, so files absent from the package disappear.
  EXPECT_FALSE(fs::exists(target() / "stale.txt"));
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(Unpack, UnsafeOrBrokenArchivesLeaveTheTargetAlone) {
  struct Case {
    std::vector<ZipWriterEntry> entries;
    std::string error;
  };
  // In the first case a good entry comes before the bad one, so the target must stay untouched
  // even when the fault appears after a valid file. The last two archives state a checksum or a
  // method that does not fit their data, and fail under the writing and the reading text
  // respectively.
  const std::vector<Case> cases = {
      {{{.name = "ok.txt", .data = "x"}, {.name = "../evil", .data = "x"}}, "Quorix 组件包含不安全路径"},
      {{{.name = std::string("a\0b", 3), .data = "x"}}, "Quorix 组件包含不安全路径"},
      {{{.name = "ok.txt", .data = "x"}, {.name = "bin/nul", .data = "x"}}, "Quorix 组件包含不安全路径"},
      {{{.name = "a.txt", .data = "x", .stated_crc = 1}}, "写入 Quorix 组件失败："},
      {{{.name = "a.txt", .data = "x", .stated_method = 99}}, "读取 Quorix 组件失败："},
  };
  for (const auto& c : cases) {
    write_file(target() / "kept.txt", "kept");
    write_zip(archive(), c.entries);
    const auto unpacked = routing::unpack_component(archive(), target());
    ASSERT_FALSE(unpacked) << c.error;
    // Only the fixed start of the message is compared; the detail after it may vary.
    EXPECT_TRUE(unpacked.error().text.starts_with(c.error)) << unpacked.error().text;
    EXPECT_EQ(read_file(target() / "kept.txt"), "kept");
    // Relative to the target, "../evil" would be this sibling of windows-x64.
    EXPECT_FALSE(fs::exists(sandbox_.root() / "components" / "current" / "evil"));
  }
  // A file that is no zip and a file that does not exist are reported with different texts.
  write_file(archive(), "not a zip");
  const auto invalid = routing::unpack_component(archive(), target());
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().text.starts_with("Quorix 组件压缩包无效：")) << invalid.error().text;
  const auto missing = routing::unpack_component(sandbox_.root() / "missing.zip", target());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("打开 Quorix 组件失败：")) << missing.error().text;
}

TEST_F(Unpack, ExecuteBitsStayAndLinksAreNotCreated) {
  // The modes are octal Unix ones including the file type: 0100000 marks a regular file and
  // 0120000 a symbolic link, whose data is the link's target.
  write_zip(archive(), {{.name = "bin/node", .data = "#!/bin/sh\n", .unix_mode = 0100755},
                        {.name = "bin/readme", .data = "text", .unix_mode = 0100644},
                        {.name = "bin/link", .data = "/etc/passwd", .unix_mode = 0120777}});
  // A link entry is left out without failing the unpack, unlike an unsafe name.
  ASSERT_TRUE(routing::unpack_component(archive(), target()));
  // symlink_status looks at the link itself; a plain exists would follow it and report a dangling
  // link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "bin" / "link")));
  // The execute bits below are Unix permissions, so a Windows run ends after the link check.
  if (tvq::app::running_platform() == tvq::app::Platform::Windows) return;
  const auto perms = [](const fs::path& path) { return fs::status(path).permissions(); };
  EXPECT_NE(perms(target() / "bin" / "node") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms(target() / "bin" / "readme") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Unpack, TooManyEntriesAreRefusedBeforeAnyIsWritten) {
  // One entry over the limit: 100001 where 100000 are allowed.
  tvq::testing::write_zip_of_empty_files(archive(), routing::max_unpacked_entries + 1);
  const auto unpacked = routing::unpack_component(archive(), target());
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().text, "Quorix 组件压缩包无效：more than 100000 entries");
  // The target did not exist before, so its absence shows that the refusal left nothing there.
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(Unpack, TheNodeArchiveLosesItsTopFolder) {
  const fs::path runtime = sandbox_.root() / "node" / "22.19.0" / "win-x64";
  write_file(runtime / "old.txt", "old");
  // README.md has no folder above it, so nothing remains of its path once the top part is dropped
  // and it is not written.
  write_zip(archive(), {{.name = "node-v22.19.0-win-x64/"},
                        {.name = "node-v22.19.0-win-x64/node.exe", .data = "MZ"},
                        {.name = "node-v22.19.0-win-x64/node_modules/npm/bin/npm-cli.js", .data = "// npm"},
                        {.name = "README.md", .data = "top-level file"}});
  ASSERT_EQ(routing::install_node_runtime(archive(), runtime), (std::expected<void, ManagerError>()));
  EXPECT_EQ(read_file(runtime / "node.exe"), "MZ");
  EXPECT_EQ(read_file(runtime / "node_modules" / "npm" / "bin" / "npm-cli.js"), "// npm");
  EXPECT_FALSE(fs::exists(runtime / "README.md"));
  EXPECT_FALSE(fs::exists(runtime / "old.txt"));

  // Climbs above the start even before the top folder is dropped. The runtime from the first
  // install must survive the refusal.
  write_zip(archive(), {{.name = "top/../../evil", .data = "x"}});
  EXPECT_EQ(routing::install_node_runtime(archive(), runtime),
            std::unexpected(ManagerError::engine("Node 运行时包含不安全路径")));
  EXPECT_EQ(read_file(runtime / "node.exe"), "MZ");
}

TEST(FileSha256, DigestOrAReadFailure) {
  tvq::testing::Sandbox sandbox;
  write_file(sandbox.root() / "abc", "abc");
  // This is the well-known SHA-256 test value for the three bytes "abc".
  EXPECT_EQ(routing::file_sha256_hex(sandbox.root() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The folder matters as its own case: on some systems a folder can be opened, and the failure
  // shows only on reading.
  for (const fs::path& path : {sandbox.root() / "missing", sandbox.root()}) {
    const auto digest = routing::file_sha256_hex(path);
    ASSERT_FALSE(digest) << path;
    // A read failure is of the Internal kind, whereas the download refusals elsewhere are built
    // with ManagerError::engine.
    EXPECT_EQ(digest.error().kind, ManagerError::Kind::Internal);
    EXPECT_TRUE(digest.error().text.starts_with("读取 Quorix 组件失败：")) << digest.error().text;
  }
}

}  // namespace component_archive_test
