// A package picked on a Mac, inspected end to end on a simulated macOS host:
// disk images through the stand-in hdiutil (it unpacks a zip built here into
// the mount point) and ditto (cp -a, and Debian's unzip for -x -k), zip
// archives validated and unpacked, the bundle found, bounded, gated and
// read. Native only: the stand-ins lean on Debian's cp and unzip.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/file_entries.h"
#include "src/app/macos/mac_package_inspect.h"
#include "src/app/core/paths.h"
#include "src/tests/simulated_macos_host.h"
#include "testing/file_system.h"
#include "testing/zip_writer.h"

namespace mac_package_inspect_test {

namespace {

namespace fs = std::filesystem;
using tvq::app::MacPackageEnv;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;
using tvq::records::ReleaseArch;
using tvq::records::ReleaseFormat;

using FreeAnswer = std::expected<std::optional<std::uint64_t>, ManagerError>;

struct PackageHost {
  tvq::test::SimulatedMacosHost host;
  fs::path layout = host.root() / "layout";  // what the package holds
  // Answers of the free-space query in turn; the last one repeats. No
  // figure unless a test says otherwise.
  std::deque<FreeAnswer> free_answers{FreeAnswer(std::nullopt)};
  // Paths the free-space query was asked about, in order, so a test can tell how often and for
  // which folder it ran.
  std::vector<fs::path> free_asked;

  MacPackageEnv env() {
    return MacPackageEnv{.tools = host.state->mac_tools,
                         .free_space = [this](const fs::path& path) -> FreeAnswer {
                           free_asked.push_back(path);
                           FreeAnswer answer = free_answers.front();
                           // The last answer is kept, so the queue never runs dry: {plenty,
                           // little} gives plenty once and little from then on. A test that
                           // replaces the answers must leave at least one, since front() needs an
                           // element.
                           if (free_answers.size() > 1) free_answers.pop_front();
                           return answer;
                         }};
  }

  // Different names put several bundles side by side in the layout. A second call with the same
  // name throws where the framework link is created, because the link already exists; remove the
  // old bundle first.
  fs::path place_codex(const std::string& name = "Codex.app", const tvq::testing::MacBundleSpec& spec = {}) {
    // A placeholder executable keeps the packages small.
    const fs::path bundle = tvq::testing::make_mac_bundle(layout / name, spec);
    // A framework whose current version is a link, as in a real bundle.
    const fs::path framework = bundle / "Contents" / "Frameworks" / "A.framework";
    fs::create_directories(framework / "Versions" / "A");
    tvq::testing::write_file(framework / "Versions" / "A" / "A", "framework");
    // The target is relative, so the link stays inside the bundle wherever the package is unpacked
    // or copied.
    fs::create_symlink("Versions/A", framework / "Current");
    // Sealing comes last: a file written into the bundle afterwards makes the signature gate
    // refuse it.
    tvq::testing::seal_mac_bundle(bundle, tvq::test::SimulatedMacosHost::genuine_seal());
    return bundle;
  }

  // The layout as a package file: a zip, which the stand-in hdiutil also
  // takes for a disk image.
  fs::path package(const std::string& name) {
    const fs::path path = host.root() / "picked" / name;
    fs::create_directories(path.parent_path());
    tvq::testing::write_zip(path, tvq::testing::zip_entries_of_folder(layout));
    return path;
  }

  void fail(const std::string& marker) { tvq::testing::write_file(host.tools_folder() / marker, ""); }

  // Filters by the first element, the tool's name, and keeps the order in which the calls were
  // made.
  std::vector<std::vector<std::string>> calls_of(const std::string& tool) const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : host.tool_calls()) {
      if (call.front() == tool) calls.push_back(call);
    }
    return calls;
  }

  // What is left below the staging root: nothing after any inspection.
  std::vector<fs::path> staging_leftovers() const {
    std::vector<fs::path> left;
    const auto root = tvq::app::staging_root();
    std::error_code ec;
    if (root) {
      // With the error code passed, a staging root that was never created gives an empty range
      // instead of an exception, so it counts as nothing left.
      for (const auto& entry : fs::directory_iterator(*root, ec)) left.push_back(entry.path());
    }
    return left;
  }

  // Every inspection made through here, accepted or refused, also checks that its staging folder
  // is gone. Tests that call the product function directly have to check that themselves.
  std::expected<tvq::app::ReleasePackageSelection, ManagerError> inspect(const fs::path& package,
                                                                        ReleaseArch arch = ReleaseArch::Arm64) {
    auto result = tvq::app::inspect_local_macos_package(env(), package, arch);
    EXPECT_EQ(staging_leftovers(), std::vector<fs::path>{});
    return result;
  }

  // Folds both outcomes into one string, so a table of cases can hold "accepted" and refusal texts
  // in the same column.
  std::string refusal(const fs::path& package, ReleaseArch arch = ReleaseArch::Arm64) {
    auto result = inspect(package, arch);
    return result ? "accepted" : result.error().text;
  }
};

std::string arg(const fs::path& path) { return path_to_utf8(path); }

TEST(MacPackageInspect, AZipArchiveBecomesTheLocalPackageRecord) {
  PackageHost p;
  p.place_codex("Codex.app", {.short_version = "26.1.2"});
  const fs::path zip = p.package("Codex-26.1.2-arm64.zip");
  const auto record = p.inspect(zip);
  ASSERT_TRUE(record) << record.error().text;
  EXPECT_EQ(record->release_tag, "local-signed-26.1.2");
  EXPECT_EQ(record->version, "26.1.2");
  EXPECT_EQ(record->asset_name, "Codex-26.1.2-arm64.zip");
  EXPECT_EQ(record->size, fs::file_size(zip));
  EXPECT_EQ(record->architecture, ReleaseArch::Arm64);
  EXPECT_EQ(record->format, ReleaseFormat::Zip);
  EXPECT_EQ(record->package_version, std::nullopt);
  // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(record->sha256.size(), 64u);

  const auto ditto = p.calls_of("ditto");
  ASSERT_EQ(ditto.size(), 1u);
  ASSERT_EQ(ditto[0].size(), 5u);
  EXPECT_EQ((std::vector<std::string>(ditto[0].begin(), ditto[0].begin() + 3)),
            (std::vector<std::string>{"ditto", "-x", "-k"}));
  EXPECT_EQ(ditto[0][3], arg(zip));
  // The archive is unpacked into a folder of its own; the bundle found there is then moved up to
  // the path that spctl is shown below.
  EXPECT_TRUE(ditto[0][4].ends_with("/unzip")) << ditto[0][4];
  EXPECT_TRUE(p.calls_of("hdiutil").empty());
  // The gate ran on the bundle moved into place.
  ASSERT_FALSE(p.calls_of("spctl").empty());
  EXPECT_TRUE(p.calls_of("spctl").back().back().ends_with("/Codex.app"));
}

TEST(MacPackageInspect, ADiskImageIsMountedReadOnlyCopiedAndDetached) {
  PackageHost p;
  p.place_codex();
  // This link leads out of the image, as in an ordinary installer image. It is no obstacle because
  // its name does not end in .app; a top-level link that does, such as Other.app in the next test,
  // is refused.
  fs::create_symlink("/Applications", p.layout / "Applications");
  const fs::path image = p.package("Codex.DMG");
  const auto record = p.inspect(image);
  ASSERT_TRUE(record) << record.error().text;
  EXPECT_EQ(record->format, ReleaseFormat::Dmg);
  // The file name holds no version here, so this one can only come from the bundle.
  EXPECT_EQ(record->version, "1.0.0");

  const auto hdiutil = p.calls_of("hdiutil");
  ASSERT_EQ(hdiutil.size(), 2u);
  ASSERT_EQ(hdiutil[0].size(), 8u);
  // The staging folder is not known beforehand, so the mount point is taken from the recorded call
  // and the other paths are derived from it. The size check above makes the index valid.
  const std::string mount = hdiutil[0][6];
  EXPECT_TRUE(mount.ends_with("/dmg-mount")) << mount;
  EXPECT_EQ(hdiutil[0], (std::vector<std::string>{"hdiutil", "attach", "-readonly", "-nobrowse", "-noautoopen",
                                                  "-mountpoint", mount, arg(image)}));
  EXPECT_EQ(hdiutil[1], (std::vector<std::string>{"hdiutil", "detach", mount}));
  const auto ditto = p.calls_of("ditto");
  ASSERT_EQ(ditto.size(), 1u);
  const fs::path staging = fs::path(mount).parent_path();
  // The copy lands beside the mount point, not below it, so it is still there after the image is
  // detached.
  EXPECT_EQ(ditto[0], (std::vector<std::string>{"ditto", mount + "/Codex.app", arg(staging / "Codex.app")}));
  // Free space was asked about the staging folder, before mounting and
  // before copying.
  EXPECT_EQ(p.free_asked, (std::vector<fs::path>{staging, staging}));
}

TEST(MacPackageInspect, DiskImageRefusalsAndTheDetachThatAlwaysFollowsAMount) {
  struct Case {
    const char* label;
    std::function<void(PackageHost&)> prepare;
    std::string expected;
    std::size_t hdiutil_calls;  // 1: attach only; 2: attach and detach
  };
  const std::vector<Case> cases = {
      {"attach fails", [](PackageHost& p) { p.fail("hdiutil.attach.fail"); },
       "hdiutil 挂载 DMG 失败（exit code: 1）", 1},
      {"detach fails after a good copy", [](PackageHost& p) { p.fail("hdiutil.detach.fail"); },
       "DMG 已读取但无法安全卸载（exit code: 1），拒绝继续安装", 2},
      {"detach fails after a refusal",
       [](PackageHost& p) {
         // Two bundles alone would give the "multiple .app bundles" text. With the detach failing
         // as well, the detach error is the one reported.
         p.place_codex("ChatGPT.app");
         p.fail("hdiutil.detach.fail");
       },
       "DMG 已读取但无法安全卸载（exit code: 1），拒绝继续安装", 2},
      {"two bundles", [](PackageHost& p) { p.place_codex("ChatGPT.app"); },
       "full-update zip contained multiple .app bundles; refusing to guess", 2},
      {"top-level bundle is a link",
       [](PackageHost& p) { fs::create_symlink("/Applications/Codex.app", p.layout / "Other.app"); },
       "安装包的顶层 .app 是符号链接，拒绝跟随本机路径", 2},
      {"no bundle", [](PackageHost& p) { fs::rename(p.layout / "Codex.app", p.layout / "Codex"); },
       "full-update zip did not contain an .app bundle", 2},
      {"a bundle of another product",
       [](PackageHost& p) {
         // The bundle from the loop has to go first: a second one under the same name could not be
         // created over it.
         fs::remove_all(p.layout / "Codex.app");
         p.place_codex("Codex.app", {.identifier = "com.example.other"});
       },
       "full-update zip contained a non-Codex .app bundle (CFBundleIdentifier com.example.other, expected "
       "com.openai.codex)",
       2},
      {"copy fails", [](PackageHost& p) { p.fail("ditto.copy.fail"); }, "ditto 从 DMG 复制应用失败（exit code: 1）", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PackageHost p;
    p.place_codex();
    c.prepare(p);
    // The package is written only after prepare has run, so changes to the layout reach it.
    EXPECT_EQ(p.refusal(p.package("Codex.dmg")), c.expected);
    // A count of 2 for a refused image shows that it was detached although the inspection failed.
    // After a failed attach there is nothing to detach, hence 1.
    EXPECT_EQ(p.calls_of("hdiutil").size(), c.hdiutil_calls);
  }
}

TEST(MacPackageInspect, ToolsThatCannotStartOrFailAreNamed) {
  PackageHost p;
  p.place_codex();
  const fs::path package = p.package("Codex.dmg");
  // A copy of the tool table: the host's own keeps working paths, which the last check of this
  // test relies on through p.env().
  auto tools = p.host.state->mac_tools;
  tools[tvq::mac_engine::MacTool::Hdiutil].path = p.host.root() / "missing" / "hdiutil";
  tools[tvq::mac_engine::MacTool::Ditto].path = p.host.root() / "missing" / "ditto";
  MacPackageEnv env{.tools = tools, .free_space = [](const fs::path&) { return FreeAnswer(std::nullopt); }};
  const auto dmg = tvq::app::inspect_local_macos_package(env, package, ReleaseArch::Arm64);
  ASSERT_FALSE(dmg);
  EXPECT_TRUE(dmg.error().text.starts_with("启动 hdiutil 失败: spawn failed: ")) << dmg.error().text;
  const auto zip = tvq::app::inspect_local_macos_package(env, p.package("Codex.zip"), ReleaseArch::Arm64);
  ASSERT_FALSE(zip);
  EXPECT_TRUE(zip.error().text.starts_with("spawn ditto: spawn failed: ")) << zip.error().text;
  // These inspections did not go through p.inspect, so the leftovers are checked here, after two
  // tools that never started.
  EXPECT_EQ(p.staging_leftovers(), std::vector<fs::path>{});

  // An unzipper that fails is named with how it ended.
  p.fail("ditto.-x.fail");
  EXPECT_EQ(p.refusal(p.package("Codex.zip")), "ditto unzip exited with exit code: 1");
}

TEST(MacPackageInspect, WhatAnEarlierRunLeftInTheWorkFolderIsRemovedFirst) {
  PackageHost p;
  p.place_codex();
  // The inner functions take the work folder and the final bundle path from the caller, which lets
  // the test put stale content where a run will look.
  const fs::path work = p.host.root() / "work";
  for (const char* folder : {"dmg-mount", "unzip"}) {
    // A stale second bundle would make the lookup refuse to guess.
    tvq::testing::write_file(work / folder / "Stale.app" / "Contents" / "Info.plist", "stale");
  }
  const auto env = p.env();
  ASSERT_TRUE(tvq::app::inspect_dmg_package(env, p.package("Codex.dmg"), work, work / "Codex.app"));
  EXPECT_TRUE(fs::is_directory(work / "Codex.app"));
  EXPECT_FALSE(fs::exists(work / "dmg-mount" / "Stale.app"));
  // Cleared so that the bundle found after the next call must come from the ZIP run and not from
  // the image before it.
  fs::remove_all(work / "Codex.app");
  ASSERT_TRUE(tvq::app::inspect_zip_package(env, p.package("Codex.zip"), work, work / "Codex.app"));
  EXPECT_TRUE(fs::is_directory(work / "Codex.app" / "Contents"));
  EXPECT_FALSE(fs::exists(work / "unzip" / "Stale.app"));
}

TEST(MacPackageInspect, FreeSpaceFiguresBlockOnlyWhenTheyAreTooSmall) {
  struct Case {
    const char* label;
    const char* package;
    std::vector<FreeAnswer> answers;
    std::string expected;  // the text before the sizes, or "accepted"
  };
  // Plenty is 2 to the 40th bytes, 1 TiB. Little is 1000 bytes, which is less than one mebibyte
  // and so reads as "0 MiB" in the refusal.
  const FreeAnswer plenty = std::optional<std::uint64_t>(std::uint64_t{1} << 40);
  const FreeAnswer little = std::optional<std::uint64_t>(1000);
  const FreeAnswer failing = std::unexpected(ManagerError::internal("读取磁盘剩余空间失败: boom"));
  // An absent figure lets the package through, while a failed query refuses it with the query's
  // own text. An image asks twice, so {plenty, little} passes the check before mounting and fails
  // the one before copying.
  const std::vector<Case> cases = {
      {"no figure, image", "Codex.dmg", {FreeAnswer(std::nullopt)}, "accepted"},
      {"no figure, zip", "Codex.zip", {FreeAnswer(std::nullopt)}, "accepted"},
      {"plenty, image", "Codex.dmg", {plenty}, "accepted"},
      {"plenty, zip", "Codex.zip", {plenty}, "accepted"},
      {"too little to mount", "Codex.dmg", {little}, "磁盘可用空间不足：检查 DMG 约需 "},
      {"too little to copy", "Codex.dmg", {plenty, little}, "磁盘可用空间不足：复制 DMG 应用约需 "},
      {"too little to unzip", "Codex.zip", {little}, "磁盘可用空间不足：ZIP 解压约需 "},
      {"query fails, image", "Codex.dmg", {failing}, "读取磁盘剩余空间失败: boom"},
      {"query fails, zip", "Codex.zip", {failing}, "读取磁盘剩余空间失败: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PackageHost p;
    p.place_codex();
    const fs::path package = p.package(c.package);
    p.free_answers.assign(c.answers.begin(), c.answers.end());
    const std::string verdict = p.refusal(package);
    EXPECT_TRUE(verdict.starts_with(c.expected)) << verdict;
    // Only the refusals for lack of space start with this word; "accepted" and the failed query
    // have no sizes to check.
    if (verdict.starts_with("磁盘")) {
      EXPECT_TRUE(verdict.ends_with("，当前可用 0 MiB。请清理后重试")) << verdict;
    }
  }
}

TEST(MacPackageInspect, SpaceFiguresReadInMebibytesAndGibibytes) {
  // The unit is chosen from the exact byte count, before rounding: 1,073,741,823 is one byte short
  // of a gibibyte, so it stays in mebibytes and rounds up to 1024. 1,795,162,112 bytes are 1712
  // MiB, or 1.67 GiB, shown as 1.7. The largest value rounds to 2 to the 34th GiB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 MiB"},
      {536'870'912, "512 MiB"},
      {1'073'741'823, "1024 MiB"},
      {1'073'741'824, "1.0 GiB"},
      {1'795'162'112, "1.7 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(tvq::app::space_size_text(bytes), text) << bytes;

  // The need of a 300 MiB image, and a need that would overflow.
  PackageHost p;
  // Zero is a real figure and blocks, unlike an absent one.
  p.free_answers = {FreeAnswer(std::optional<std::uint64_t>(0))};
  const fs::path image = p.host.root() / "Codex.dmg";
  tvq::testing::write_file(image, "");
  // Only the length counts, 300 times 2 to the 20th bytes. The content need not be an image, since
  // the space check refuses before anything is mounted.
  fs::resize_file(image, 300ull << 20);
  EXPECT_EQ(p.refusal(image), "磁盘可用空间不足：检查 DMG 约需 1.7 GiB，当前可用 0 MiB。请清理后重试");
  // The unpacked size is one below the largest value, so adding any reserve beyond 1 would wrap
  // round to a tiny need and pass. The need has to stop at the maximum instead.
  const auto saturated =
      tvq::app::ensure_zip_extract_space(p.env(), std::numeric_limits<std::uint64_t>::max() - 1, p.host.root());
  ASSERT_FALSE(saturated);
  EXPECT_EQ(saturated.error().text, "磁盘可用空间不足：ZIP 解压约需 17179869184.0 GiB，当前可用 0 MiB。请清理后重试");
}

TEST(MacPackageInspect, ThePackageFileMustBeOneToTwoGibibytes) {
  PackageHost p;
  const fs::path folder = p.host.root() / "sizes";
  // Gives a file of any length without using disk space, so sizes around the limit are cheap to
  // test.
  const auto sparse = [&](const std::string& name, std::uint64_t size) {
    const fs::path path = folder / name;
    tvq::testing::write_file(path, "");
    fs::resize_file(path, size);  // sparse: nothing is written
    return path;
  };
  // The limit is 2 times 2 to the 30th bytes and is itself allowed: this file passes the size rule
  // and fails only later, because a run of zeros has no ZIP directory. One byte more is refused by
  // size.
  const fs::path exact = sparse("exact.zip", 2'147'483'648);
  const std::string at_limit = p.refusal(exact);
  EXPECT_TRUE(at_limit.starts_with("读取 ZIP 目录失败: ")) << at_limit;  // past the size rule
  EXPECT_EQ(p.refusal(sparse("over.zip", 2'147'483'649)), "ZIP 大小 2147483649 超出允许范围");
  EXPECT_EQ(p.refusal(sparse("over.dmg", 2'147'483'649)), "DMG 大小 2147483649 超出允许范围");
  EXPECT_EQ(p.refusal(sparse("empty.zip", 0)), "ZIP 大小 0 超出允许范围");
  // A folder is measured by what its metadata says, as the file system
  // gives a folder's length (never 0 for one with an entry here).
  tvq::testing::write_file(folder / "folder.dmg" / "Codex.app", "");
  const std::uint64_t folder_length = tvq::platform::metadata_length(folder / "folder.dmg").value();
  EXPECT_GT(folder_length, 0u);
  EXPECT_EQ(p.refusal(folder / "folder.dmg"), fmt::format("DMG 大小 {} 超出允许范围", folder_length));
  // A pipe reports length 0, so the size rule turns it away. Opening it for reading would block,
  // as nothing ever writes to it.
  ASSERT_EQ(::mkfifo((folder / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(p.refusal(folder / "pipe.zip"), "ZIP 大小 0 超出允许范围");
  // A file that is not there has no size to judge, so the failed metadata read is reported
  // instead.
  EXPECT_TRUE(p.refusal(folder / "missing.zip").starts_with("读取 ZIP 信息失败: "));
  // Neither the oversized image nor the folder named like one got as far as being mounted.
  EXPECT_TRUE(p.calls_of("hdiutil").empty());
}

TEST(MacPackageInspect, OnlyDiskImagesAndZipArchivesAreTakenAndNothingIsStagedForOthers) {
  // Only the last extension decides, in any letter case: "Codex.DMG" is an image, while
  // "Codex.dmg.part" is not.
  const std::vector<std::pair<std::string, std::optional<ReleaseFormat>>> formats = {
      {"Codex.dmg", ReleaseFormat::Dmg}, {"Codex.DMG", ReleaseFormat::Dmg}, {"Codex.Zip", ReleaseFormat::Zip},
      {"Codex.tar.gz", std::nullopt},    {"Codex", std::nullopt},           {"Codex.pkg", std::nullopt},
      {"Codex.dmg.part", std::nullopt},
  };
  for (const auto& [name, format] : formats) EXPECT_EQ(tvq::app::macos_package_format(name), format) << name;

  PackageHost p;
  for (const char* name : {"Codex.tar.gz", "Codex", "Codex.pkg"}) {
    SCOPED_TRACE(name);
    const fs::path path = p.host.root() / name;
    tvq::testing::write_file(path, "package");
    const auto result = p.inspect(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ManagerError::Kind::Internal);
    EXPECT_EQ(result.error().text, "请选择从 GitHub Release 下载的 DMG 或 ZIP 文件");
  }
  const auto root = tvq::app::staging_root();
  ASSERT_TRUE(root);
  // Stricter than the check in p.inspect, which would also accept an empty root.
  EXPECT_FALSE(fs::exists(*root));  // refused before any staging
}

TEST(MacPackageInspect, TheBundleIsGatedAndItsVersionArchitectureAndMinimumChecked) {
  struct Case {
    const char* label;
    tvq::testing::MacBundleSpec spec;
    ReleaseArch selected;
    std::optional<std::string> running;  // sw_vers's answer
    std::string expected;
  };
  // A bundle for both architectures is recorded as x64, so the same bundle is accepted for x64 and
  // refused for arm64. The minimum is compared as a version: "14" is met by 14.0, and 15.0 is not
  // met by 14.6. When the system's version is unknown, the minimum does not block.
  const std::vector<Case> cases = {
      {"universal counts as x64", {.architectures = "arm64 x86_64"}, ReleaseArch::X64, "14.0", "accepted"},
      {"other architecture", {.architectures = "arm64 x86_64"}, ReleaseArch::Arm64, "14.0",
       "本地安装包架构 x64 与所选设备架构 arm64 不一致"},
      {"unknown architecture", {.architectures = "ppc"}, ReleaseArch::Arm64, "14.0", "无法识别本地 Codex 安装包架构"},
      {"no short version", {.short_version = std::nullopt}, ReleaseArch::Arm64, "14.0", "无法读取本地 Codex 安装包版本"},
      {"minimum above the system", {.minimum_system_version = "15.0"}, ReleaseArch::Arm64, "14.6",
       "this macOS (14.6) is older than the latest Codex requires (15.0+)"},
      {"minimum met", {.minimum_system_version = "14"}, ReleaseArch::Arm64, "14.0", "accepted"},
      {"system version unreadable", {.minimum_system_version = "15.0"}, ReleaseArch::Arm64, std::nullopt, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PackageHost p;
    p.place_codex("Codex.app", c.spec);
    if (c.running) tvq::testing::write_file(p.host.tools_folder() / "sw_vers.version", *c.running);
    EXPECT_EQ(p.refusal(p.package("Codex.zip"), c.selected), c.expected);
  }
}

TEST(MacPackageInspect, ABundleChangedAfterSigningFailsTheGate) {
  PackageHost p;
  const fs::path bundle = p.place_codex();
  // place_codex has already sealed the bundle and it is not sealed again, so the content no longer
  // matches the seal.
  tvq::testing::write_file(bundle / "Contents" / "Resources.txt", "patched");
  const std::string verdict = p.refusal(p.package("Codex.zip"));
  // The middle of the message holds the path of the staging folder, so only its start and end are
  // compared.
  EXPECT_TRUE(verdict.starts_with("本地安装包代码签名/公证验证失败: signature verification error: codesign verify failed: "))
      << verdict;
  EXPECT_TRUE(verdict.ends_with("/Codex.app: a sealed resource is missing or invalid")) << verdict;
}

TEST(MacPackageInspect, AnUnzippedLinkThatLeavesTheBundleIsRefused) {
  // An unzipper that writes a link the archive never held, as a parser that
  // reads the archive differently could.
  PackageHost p;
  p.place_codex();
  const fs::path package = p.package("Codex.zip");
  const fs::path unzipper = p.host.root() / "lying-ditto";
  // Called as "ditto -x -k archive folder", so $3 is the archive and $4 the folder to unpack into.
  // From Contents, "../../.." climbs through the bundle and the unzip folder to the folder above
  // them.
  tvq::testing::write_file(unzipper,
                           "#!/bin/sh\nunzip -q -o \"$3\" -d \"$4\" && ln -s ../../.. \"$4/Codex.app/Contents/escape\"\n");
  // Without the execute permission the script could not be started, and the test would see a spawn
  // failure instead.
  fs::permissions(unzipper, fs::perms::owner_all);
  auto tools = p.host.state->mac_tools;
  tools[tvq::mac_engine::MacTool::Ditto].path = unzipper;
  MacPackageEnv env{.tools = tools, .free_space = [](const fs::path&) { return FreeAnswer(std::nullopt); }};
  // The archive itself holds no such link and passes the check made before unpacking. Only a look
  // at the unpacked files can find it.
  const auto result = tvq::app::inspect_local_macos_package(env, package, ReleaseArch::Arm64);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "ZIP 符号链接会逃出应用目录：Codex.app/Contents/escape -> ../../..");
  EXPECT_EQ(p.staging_leftovers(), std::vector<fs::path>{});
}

TEST(MacPackageInspect, AChainOfLinksIsFollowedOnDiskAndRefusedWhenItLeavesTheBundle) {
  // "Contents/up" is the bundle itself. Each link's text alone stays inside
  // the bundle, so the archive's check lets both through; followed on disk,
  // the first ends above the bundle. The bundle is sealed with its links, as
  // a signature would carry them.
  struct Case {
    std::string target;
    std::string verdict;
  };
  // By text, the first target goes five names down and two back up, so it seems to end inside
  // Contents. On disk each "up" returns to Codex.app, so the last one stands at the bundle and the
  // two ".." end two folders above it. The second target passes through the same links but ends in
  // the bundle's own Contents/Frameworks.
  const Case cases[] = {
      {"up/Contents/up/Contents/up/../..",
       "ZIP 符号链接会逃出应用目录：Codex.app/Contents/escape -> up/Contents/up/Contents/up/../.."},
      {"up/Contents/up/Contents/MacOS/../Frameworks", "accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    PackageHost p;
    const fs::path bundle = p.place_codex();
    fs::create_symlink("..", bundle / "Contents" / "up");
    fs::create_symlink(c.target, bundle / "Contents" / "escape");
    // The links were added after the seal made by place_codex. Without sealing again, the
    // signature gate could refuse the second case for the wrong reason.
    tvq::testing::seal_mac_bundle(bundle, tvq::test::SimulatedMacosHost::genuine_seal());
    EXPECT_EQ(p.refusal(p.package("Codex.zip")), c.verdict);
  }
}

TEST(MacPackageInspect, AHostileZipIsRefusedBeforeAnythingIsUnpacked) {
  PackageHost p;
  p.place_codex();
  std::vector<tvq::testing::ZipWriterEntry> entries = tvq::testing::zip_entries_of_folder(p.layout);
  // Mode 0120777 marks the entry as a symbolic link, and its data is then the link's target. The
  // entry is added to the archive's list only, so the layout on disk never holds the link.
  entries.push_back({.name = "Codex.app/Contents/escape", .data = "../../..", .unix_mode = 0120777});
  const fs::path package = p.host.root() / "Codex.zip";
  tvq::testing::write_zip(package, entries);
  EXPECT_EQ(p.refusal(package), "ZIP 符号链接会逃出应用目录：Codex.app/Contents/escape -> ../../..");
  // The refusal text is the same as for the link written by the unzipper above; that ditto never
  // ran shows that this one was found in the archive itself.
  EXPECT_TRUE(p.calls_of("ditto").empty());
}

}  // namespace

}  // namespace mac_package_inspect_test
