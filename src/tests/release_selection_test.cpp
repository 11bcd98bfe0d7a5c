// The chosen package: re-reading the release, the checksum file, a package
// picked on disk and the final digest comparison.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/checksums.h"
#include "records/json_writer.h"
#include "src/app/windows/release_selection.h"
#include "platform/file_entries.h"
#include "platform/path_text.h"
#include "src/tests/release_fixtures.h"
#include "testing/file_system.h"
#include "testing/non_utf8_path.h"
#include "testing/sandbox.h"

namespace release_selection_test {

namespace {

namespace fs = std::filesystem;
using tvq::app::ReleasePackageSelection;
using tvq::app::ReleaseTarget;
using tvq::app::resolve_release_selection;
using tvq::app::verify_release_checksum;
using tvq::errors::ManagerError;
using tvq::records::ReleaseArch;
using tvq::records::ReleaseFormat;
using tvq::records::ReleasePlatform;
using tvq::testing::asset_json;
using tvq::testing::FakeFetcher;
using tvq::testing::fixture_download_url;
using tvq::testing::fixture_hex;
using tvq::testing::fixture_mirror;
using tvq::testing::fixture_msix_name;
using tvq::testing::release_json;

// The target that resolve() uses unless a case names another one, so a test that leaves it out
// expects Windows x64 packages to be accepted and others to be refused.
constexpr ReleaseTarget windows_x64{ReleasePlatform::Windows, ReleaseArch::X64};
// Resolving this tag yields the version "26.1.2", the part after "codex-app-". release_url() and
// the fixtures are built from the same string, so request URLs and asset URLs agree.
const std::string tag = "codex-app-26.1.2";
const std::string msix = fixture_msix_name("26.1.2.0", "x64");
// SHA-256 of "abc".
constexpr std::string_view abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Builds the request URL with the same function and mirror as the code under test, so it serves
// both as the key of a canned answer and as the expected entry in fake.calls.
std::string release_url(std::string_view wanted = tag) { return tvq::app::release_by_tag_url(fixture_mirror, wanted); }

// Answers a single URL, the release query for the default tag. A request for another URL fails
// with "no answer for" and that URL, which makes an unexpected fetch visible as an error.
FakeFetcher serving_release(const std::string& body) {
  FakeFetcher fake;
  fake.bodies[release_url()] = body;
  return fake;
}

// Takes the fake by reference because the fetcher records each request in it, and the tests read
// fake.calls after the call. The mirror passed here must be the one in release_url(), or the
// canned body would not be found.
std::expected<ReleasePackageSelection, ManagerError> resolve(FakeFetcher& fake, std::string_view name = msix,
                                                              ReleaseTarget target = windows_x64) {
  return resolve_release_selection(tag, name, target, fake.fetcher(), fixture_mirror);
}

TEST(ReleaseSelection, ResolvesTheChosenAsset) {
  // The digest is given as "sha256:" and 64 capital A's, while the record below expects 64 small
  // a's: the prefix is stripped and the hex is lower-cased. Both a shared and a Windows checksum
  // list are present, so the resolver has to choose.
  auto fake = serving_release(release_json(tag, {asset_json(tag, "Codex-mac-x64.dmg"),
                                                 asset_json(tag, msix, 123456789,
                                                            "sha256:" + std::string(fixture_hex.size(), 'A')),
                                                 asset_json(tag, "SHA256SUMS.txt"),
                                                 asset_json(tag, "SHA256SUMS-windows.txt")}));
  const auto selection = resolve(fake);
  ASSERT_TRUE(selection) << selection.error().text;
  // Comparing the whole record, not single fields, means a field that is filled in differently
  // also fails here.
  EXPECT_EQ(*selection, (ReleasePackageSelection{
                            .release_tag = tag,
                            .version = "26.1.2",
                            .asset_name = msix,
                            .download_url = fixture_download_url(tag, msix),
                            .sha256 = std::string(64, 'a'),
                            .published_at = "2026-01-02T03:04:05Z",
                            .package_version = "26.1.2.0",
                            // The platform's own list wins over the shared one.
                            .checksums_url = fixture_download_url(tag, "SHA256SUMS-windows.txt"),
                            .size = 123456789,
                            .architecture = ReleaseArch::X64,
                            .format = ReleaseFormat::Msix,
                        }));
  // One request is enough to resolve. The checksum list is noted by URL in the selection, and its
  // content is fetched later by verify_release_checksum.
  EXPECT_EQ(fake.calls, std::vector<std::string>{release_url()});
}

// The platform's own list comes first, then the shared SHA256SUMS.txt, and otherwise no list at
// all. Another platform's list is not a substitute, and a missing list does not make resolving
// fail.
TEST(ReleaseSelection, ChecksumFileChoice) {
  const std::string dmg = "Codex-mac-arm64.dmg";
  struct Case {
    std::vector<std::string> sums;
    ReleasePlatform platform;
    // nullopt means that the selection succeeds with an empty checksums_url, not that it is
    // refused.
    std::optional<std::string> chosen;
  };
  // The position in the asset list must not matter: the first case puts the shared list ahead of
  // the Windows one, and the third puts the macOS list last. "sha256sums.txt" is not taken because
  // names are matched with their case.
  const Case cases[] = {
      {{"SHA256SUMS.txt", "SHA256SUMS-windows.txt"}, ReleasePlatform::Windows, "SHA256SUMS-windows.txt"},
      {{"SHA256SUMS-macos.txt", "SHA256SUMS.txt"}, ReleasePlatform::Windows, "SHA256SUMS.txt"},
      {{"SHA256SUMS-windows.txt", "SHA256SUMS.txt", "SHA256SUMS-macos.txt"}, ReleasePlatform::Macos,
       "SHA256SUMS-macos.txt"},
      {{"SHA256SUMS-windows.txt"}, ReleasePlatform::Macos, std::nullopt},
      {{"sha256sums.txt"}, ReleasePlatform::Windows, std::nullopt},
      {{}, ReleasePlatform::Windows, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both packages are listed in every case, so either platform finds its own and the checksum
    // names are the sole difference.
    std::vector<std::string> assets{asset_json(tag, msix), asset_json(tag, dmg)};
    for (const auto& name : c.sums) assets.push_back(asset_json(tag, name));
    auto fake = serving_release(release_json(tag, assets));
    const bool windows = c.platform == ReleasePlatform::Windows;
    // The disk image is an arm64 build, so the architecture has to change together with the
    // platform. With X64 the macOS cases would end in the mismatch refusal instead.
    const auto selection = resolve(fake, windows ? msix : dmg, {c.platform, windows ? ReleaseArch::X64 : ReleaseArch::Arm64});
    ASSERT_TRUE(selection) << selection.error().text;
    EXPECT_EQ(selection->checksums_url,
              c.chosen ? std::optional(fixture_download_url(tag, *c.chosen)) : std::nullopt);
  }
}

// The name and the tag are checked before the fetcher is used, so a malformed value cannot become
// part of a request. The list covers both kinds of slash, dot pairs, a space, a percent escape, a
// line break, a non-ASCII letter, and empty and overlong names.
TEST(ReleaseSelection, UnsafeNamesAreRefusedBeforeAnyRequest) {
  const std::string names[] = {"", "a/b.Msix", "a\\b.Msix", "..", "a..b.Msix", "a b.Msix", "a%2F.Msix",
                               "a\n", std::string(201, 'a'), "é.Msix"};
  for (const auto& name : names) {
    // A fresh fake for each name keeps the call list empty at the start, so a single recorded call
    // is enough to fail the check.
    FakeFetcher fake;
    const auto selection = resolve(fake, name);
    ASSERT_FALSE(selection) << name;
    EXPECT_EQ(selection.error(), ManagerError::engine("GitHub Release 资产名称包含非法字符")) << name;
    EXPECT_TRUE(fake.calls.empty()) << name;
  }
  // 200 bytes of allowed characters pass the name check (and then miss).
  auto fake = serving_release(release_json(tag, {}));
  // Together with the 201-byte name above this fixes the limit at 200 bytes inclusive. The release
  // has no assets, so getting as far as StaleExpectation proves that the name was accepted and
  // looked up.
  EXPECT_EQ(resolve(fake, std::string(200, 'a')).error().kind, ManagerError::Kind::StaleExpectation);

  FakeFetcher untouched;
  // The asset name is valid here, so the refusal must come from the tag: "1..2" has nothing
  // between its two dots.
  EXPECT_EQ(resolve_release_selection("codex-app-1..2", msix, windows_x64, untouched.fetcher(), fixture_mirror).error(),
            ManagerError::engine("GitHub Release tag 中的版本号无效"));
  EXPECT_TRUE(untouched.calls.empty());
}

// Each case refuses after the release was fetched. Stale-expectation errors tell the user to
// refresh or choose again, while engine errors reject the answer or the asset itself.
TEST(ReleaseSelection, ChangedReleasesAndRefusedAssets) {
  const auto changed = ManagerError::stale_expectation("所选 GitHub Release 已变化或不再可安装，请刷新版本列表");
  const auto gone = ManagerError::stale_expectation("所选安装包已不在该 GitHub Release 中，请刷新版本列表");
  const auto mismatch = ManagerError::stale_expectation("所选安装包与当前平台或架构不匹配，请重新选择");
  const auto unsupported = ManagerError::engine("所选 Release 资产不是受支持的 Codex 安装包");
  const std::string arm = fixture_msix_name("26.1.2.0", "arm64");
  const std::string sums = "SHA256SUMS.txt";
  struct Case {
    std::string body;
    std::string name;
    ManagerError error;
  };
  // Several cases also fix the order of the checks. The asset without a digest has an unexpected
  // "?x" in its URL too, yet the digest is what gets reported; once a digest is added, the same
  // URL is refused. A name that differs only in "X64" against "x64" counts as gone. For unreadable
  // answers the expected text calls the parser itself, so the prefix is tested and not the
  // parser's wording.
  const Case cases[] = {
      {release_json(tag, {asset_json(tag, msix)}, R"("prerelease":true,)"), msix, changed},
      {release_json(tag, {asset_json(tag, msix)}, R"("draft":true,)"), msix, changed},
      {release_json("codex-app-26.1.3", {asset_json(tag, msix)}), msix, changed},
      {release_json(tag, {asset_json(tag, "Codex-mac-x64.dmg")}), msix, gone},
      {release_json(tag, {asset_json(tag, msix)}), fixture_msix_name("26.1.2.0", "X64"), gone},
      {release_json(tag, {asset_json(tag, sums)}), sums, unsupported},
      {release_json(tag, {asset_json(tag, "Codex-darwin-x64-26.1.1.zip")}), "Codex-darwin-x64-26.1.1.zip",
       unsupported},
      {release_json(tag, {asset_json(tag, arm)}), arm, mismatch},
      {release_json(tag, {asset_json(tag, "Codex-mac-x64.dmg")}), "Codex-mac-x64.dmg", mismatch},
      {release_json(tag, {asset_json(tag, msix, 1, "sha256:")}), msix,
       ManagerError::engine(fmt::format("GitHub 资产 {} 的 SHA-256 digest 无效", msix))},
      {release_json(tag, {fmt::format(R"({{"name":"{}","browser_download_url":"{}?x","size":1}})", msix,
                                      fixture_download_url(tag, msix))}),
       msix, ManagerError::engine(fmt::format("GitHub 资产 {} 缺少 SHA-256 digest", msix))},
      {release_json(tag, {fmt::format(R"({{"name":"{}","browser_download_url":"{}?x","size":1,"digest":"sha256:{}"}})",
                                      msix, fixture_download_url(tag, msix), fixture_hex)}),
       msix, ManagerError::engine("GitHub Release 返回了非预期的资产 URL，拒绝安装")},
      // The checksum file must come from the mirror as well.
      {release_json(tag, {asset_json(tag, msix),
                          fmt::format(R"({{"name":"{}","browser_download_url":"https://elsewhere.test/s","size":1}})",
                                      sums)}),
       msix, ManagerError::engine("GitHub Release 返回了非预期的资产 URL，拒绝安装")},
      {"[]", msix,
       ManagerError::engine(
           "解析 GitHub Release 响应失败: " + tvq::records::read_github_release_text("[]").error().message)},
      {R"({"tag_name":"codex-app-26.1.2","draft":null})", msix,
       ManagerError::engine("解析 GitHub Release 响应失败: " +
                            tvq::records::read_github_release_text(R"({"tag_name":"codex-app-26.1.2","draft":null})")
                                .error()
                                .message)},
  };
  for (const auto& c : cases) {
    // The body is always served under the URL of the default tag, even where it claims to be
    // release 26.1.3. That case therefore tests the tag inside the answer, not the one in the
    // request.
    auto fake = serving_release(c.body);
    const auto selection = resolve(fake, c.name);
    ASSERT_FALSE(selection) << c.body;
    EXPECT_EQ(selection.error(), c.error) << c.body;
    // Exactly one request: a refusal leads neither to a retry nor to a fetch of the checksum list.
    EXPECT_EQ(fake.calls.size(), 1u);
  }
  FakeFetcher offline;
  // The fetcher's own error comes back unchanged, without the parsing prefix that unreadable
  // bodies get.
  EXPECT_EQ(resolve(offline).error(), ManagerError::internal("no answer for " + release_url()));
}

// Builds the selection by hand so the checksum tests do not depend on resolving. Size,
// architecture and format keep their defaults; the expected digest is fixture_hex, and nullopt
// stands for a release without a checksum list.
ReleasePackageSelection selection_with_sums(std::optional<std::string> sums_url) {
  ReleasePackageSelection selection;
  selection.release_tag = tag;
  selection.version = "26.1.2";
  selection.asset_name = msix;
  selection.download_url = fixture_download_url(tag, msix);
  selection.sha256 = std::string(fixture_hex);
  selection.checksums_url = std::move(sums_url);
  return selection;
}

// The list is searched for the asset name, and the first line with that name is compared with the
// digest of the selection. Later lines for the same name have no say, whether they agree or not.
TEST(ReleaseChecksum, FirstMatchingLineDecides) {
  const std::string sums_url = fixture_download_url(tag, "SHA256SUMS.txt");
  // The digits of fixture_hex in capitals, used to show that the comparison ignores the case of
  // the hex digits.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string other = std::string(64, 'f');
  const auto missing = ManagerError::engine(fmt::format("Release checksum 中找不到 {}，拒绝安装", msix));
  const auto differs = ManagerError::engine(fmt::format("GitHub 资产 digest 与 Release checksum 不一致（{}），拒绝安装", msix));
  struct Case {
    std::string text;
    std::optional<ManagerError> error;
  };
  // The third and fourth cases hold the same two lines in opposite order: with the right digest
  // first the check passes, with it second the check fails. The second case uses the "*" that
  // checksum tools put before a name for binary mode, which is not part of the name. A right
  // digest beside another file's name does not count.
  const Case cases[] = {
      {fmt::format("{}  Codex-mac-x64.dmg\n{}  {}\n", other, fixture_hex, msix), std::nullopt},
      {fmt::format("{} *{}\n", upper, msix), std::nullopt},
      {fmt::format("{}  {}\n{}  {}\n", fixture_hex, msix, other, msix), std::nullopt},
      {fmt::format("{}  {}\n{}  {}\n", other, msix, fixture_hex, msix), differs},
      {fmt::format("{}  Codex-mac-x64.dmg\n", fixture_hex), missing},
      // Names compare byte for byte.
      {fmt::format("{}  {}\n", fixture_hex, "openai.codex_26.1.2.0_x64__pub0fixture13.msix"), missing},
  };
  for (const auto& c : cases) {
    FakeFetcher fake;
    fake.bodies[sums_url] = c.text;
    const auto checked = verify_release_checksum(selection_with_sums(sums_url), fake.fetcher());
    if (c.error) {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error(), *c.error) << c.text;
    } else {
      // The streamed error() is evaluated only when the expectation fails, which is when checked
      // holds an error. On success, reading it would be undefined.
      EXPECT_TRUE(checked) << c.text << checked.error().text;
    }
    // The list is the one thing fetched; the release itself is not asked for again.
    EXPECT_EQ(fake.calls, std::vector<std::string>{sums_url});
  }

  FakeFetcher broken;
  broken.bodies[sums_url] = "not a checksum line\n";
  const auto parse_error = tvq::win_engine::parse_checksums("not a checksum line\n");
  // Stops the test if the parser accepts the text, because the next statement reads
  // parse_error.error() to build the expected message.
  ASSERT_FALSE(parse_error);
  EXPECT_EQ(verify_release_checksum(selection_with_sums(sums_url), broken.fetcher()).error(),
            ManagerError::engine("解析 Release checksum 失败: " + parse_error.error().display()));

  FakeFetcher offline;
  // As with resolving, a failed fetch is passed on as it is and does not get the parse-failure
  // prefix.
  EXPECT_EQ(verify_release_checksum(selection_with_sums(sums_url), offline.fetcher()).error(),
            ManagerError::internal("no answer for " + sums_url));
}

// Without a checksums_url there is nothing to compare, and the check succeeds at once.
TEST(ReleaseChecksum, ReleaseWithoutChecksumFileMakesNoRequest) {
  FakeFetcher fake;
  EXPECT_TRUE(verify_release_checksum(selection_with_sums(std::nullopt), fake.fetcher()));
  EXPECT_TRUE(fake.calls.empty());
}

// Runs both steps on one fake, as an installation would: the selection that resolve() returns is
// handed to verify_release_checksum.
TEST(ReleaseInstallRequests, AtMostTwo) {
  const std::string sums_url = fixture_download_url(tag, "SHA256SUMS-windows.txt");
  auto fake = serving_release(release_json(tag, {asset_json(tag, msix), asset_json(tag, "SHA256SUMS-windows.txt"),
                                                 asset_json(tag, "SHA256SUMS.txt")}));
  // Only the Windows list has an answer. Had the shared list been chosen, the second step would
  // fail for want of one.
  fake.bodies[sums_url] = fmt::format("{}  {}\n", fixture_hex, msix);
  const auto selection = resolve(fake);
  ASSERT_TRUE(selection) << selection.error().text;
  ASSERT_TRUE(verify_release_checksum(*selection, fake.fetcher()));
  // The vector comparison fixes the order as well as the number: the release first, then the
  // checksum list.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{release_url(), sums_url}));
}

// GoogleTest constructs a new fixture object for each test, so each one gets its own folder and
// can reuse file names freely.
class LocalPackage : public ::testing::Test {
 protected:
  fs::path folder_ = tvq::testing::make_temp_dir("tvq-local-package");
  // Uses the error_code overload because an exception leaving a destructor would end the test
  // program. A folder that cannot be removed is left behind without failing the test.
  ~LocalPackage() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path file(const std::string& name, std::string_view content) {
    const auto path = folder_ / name;
    tvq::testing::write_file(path, content);
    return path;
  }
  // Makes a file of a given size without writing its content. The stream has its own scope so that
  // the file exists and is closed before it is resized.
  fs::path sized(const std::string& name, std::uint64_t size) {
    const auto path = folder_ / name;
    { std::ofstream created(path, std::ios::binary); }
    // resize_file needs an existing file, and the part it adds reads as zeros.
    fs::resize_file(path, size);
    return path;
  }
};

// A package from disk fills the same record as a released one. What has no source is left empty:
// no download URL, no publishing time, no checksum list. The tag is made up from "local-signed-"
// and the version, and size and digest come from the file, here 3 bytes of "abc".
TEST_F(LocalPackage, RecordAndFrontEndRecord) {
  const auto path = file("Codex-local.Msix", "abc");
  const auto record = tvq::app::local_package_record(path, "26.1.2", ReleaseArch::Arm64, ReleaseFormat::Msix,
                                                     "26.1.2.0");
  ASSERT_TRUE(record) << record.error().text;
  EXPECT_EQ(*record, (ReleasePackageSelection{.release_tag = "local-signed-26.1.2",
                                              .version = "26.1.2",
                                              .asset_name = "Codex-local.Msix",
                                              .download_url = "",
                                              .sha256 = std::string(abc_sha256),
                                              .published_at = std::nullopt,
                                              .package_version = "26.1.2.0",
                                              .checksums_url = std::nullopt,
                                              .size = 3,
                                              .architecture = ReleaseArch::Arm64,
                                              .format = ReleaseFormat::Msix}));
  // The record for the front end adds the path and the file name. The exact text is compared, so
  // the order of the keys and the absence of the digest are fixed too.
  const auto shown = tvq::app::local_package_selection(path, *record);
  EXPECT_EQ(tvq::records::write_local_package_selection(shown),
            fmt::format(R"({{"path":{},"fileName":"Codex-local.Msix","size":3,"releaseTag":"local-signed-26.1.2",)"
                        R"("version":"26.1.2","assetName":"Codex-local.Msix","architecture":"arm64","format":"msix",)"
                        R"("packageVersion":"26.1.2.0"}})",
                        [&] {
                          // The path goes through the JSON writer because Windows paths contain
                          // backslashes, which must be escaped inside a JSON string.
                          std::string quoted;
                          tvq::records::append_json_string(quoted, tvq::platform::path_to_utf8(path));
                          return quoted;
                        }()));
}

// A bad version, a size out of range and unreadable metadata each have their own error. The same
// text is used for a bad version here as for a bad one in a release tag.
TEST_F(LocalPackage, RefusedVersionsSizesAndNames) {
  const auto small = file("Codex.dmg", "abc");
  const auto empty = file("empty.dmg", "");
  // Putting a file inside turns folder.dmg into a directory, whose name still looks like a
  // package.
  tvq::testing::write_file(folder_ / "folder.dmg" / "Codex.msix", "");
  const std::uint64_t folder_length = tvq::platform::metadata_length(folder_ / "folder.dmg").value();
  // The standard library's own words for a missing file (errno's, also on Windows).
  std::error_code absent_error;
  ASSERT_EQ(fs::status(folder_ / "absent.dmg", absent_error).type(), fs::file_type::not_found);
  // The message below is worth comparing only if status() really set an error code for the missing
  // file.
  ASSERT_TRUE(absent_error);
  const std::string absent_reason = absent_error.message();
  struct Case {
    fs::path path;
    std::string version;
    ManagerError error;
  };
  const auto bad_version = ManagerError::engine("GitHub Release tag 中的版本号无效");
  // A version must consist of digits separated by single dots: a "-beta" suffix, a leading "v", an
  // empty text and an empty part between dots are refused. A size of 0 is below the allowed range.
  const Case cases[] = {
      {small, "26.1.2-beta", bad_version},
      {small, "", bad_version},
      {small, "v26", bad_version},
      {small, "1.2..3", bad_version},
      {empty, "26.1.2", ManagerError::engine("本地安装包大小 0 超出允许范围")},
      // Anything but a file names the length its metadata gives (a
      // folder's, as its file system reports it).
      {folder_ / "folder.dmg", "26.1.2",
       ManagerError::engine(fmt::format("本地安装包大小 {} 超出允许范围", folder_length))},
      {folder_ / "absent.dmg", "26.1.2", ManagerError::internal("读取本地安装包信息失败: " + absent_reason)},
  };
  for (const auto& c : cases) {
    const auto record = tvq::app::local_package_record(c.path, c.version, ReleaseArch::X64, ReleaseFormat::Dmg, {});
    ASSERT_FALSE(record) << c.path << " " << c.version;
    EXPECT_EQ(record.error(), c.error) << c.path << " " << c.version;
  }
}

// A link that points to itself can never be resolved. The failure has to come back as an error
// value and not as an exception from the file system library.
TEST_F(LocalPackage, LinkLoopIsAnErrorRecord) {
  const auto loop = folder_ / "loop.Msix";
  if (!tvq::testing::make_symlink(loop, loop, false)) GTEST_SKIP() << "no symbolic links here";
  const auto record = tvq::app::local_package_record(loop, "1.0", ReleaseArch::X64, ReleaseFormat::Msix, {});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().kind, ManagerError::Kind::Internal);
  // Only the prefix is compared, since the reason after it is worded by the system.
  EXPECT_TRUE(record.error().text.starts_with("读取本地安装包信息失败: ")) << record.error().text;
}

TEST_F(LocalPackage, NameWithoutUtf8FormIsRefused) {
  const auto path = tvq::testing::non_utf8_path(folder_, "Codex");
  { std::ofstream created(path, std::ios::binary); created << "abc"; }
  // Wine's file names are UTF-8 underneath and cannot hold a lone surrogate.
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "this file system cannot hold such a name";
  // The record and its JSON form carry the name as UTF-8 text, so a name that has no such form is
  // an error and is not replaced by an approximation.
  EXPECT_EQ(tvq::app::local_package_record(path, "1.0", ReleaseArch::X64, ReleaseFormat::Msix, {}).error(),
            ManagerError::internal("本地安装包文件名无效"));
}

TEST_F(LocalPackage, SizeLimitIsTwoGibibytesInclusive) {
  // 2 GiB is 2147483648 bytes, so this file is 2147483649 bytes long, the smallest size above the
  // limit.
  const auto over = sized("over.Msix", tvq::app::package_size_limit + 1);
  EXPECT_EQ(tvq::app::local_package_record(over, "1.0", ReleaseArch::X64, ReleaseFormat::Msix, {}).error(),
            ManagerError::engine("本地安装包大小 2147483649 超出允许范围"));
  fs::remove(over);
  // Sparse: the whole limit is hashed, which takes a few seconds.
  const auto at_limit = sized("limit.Msix", tvq::app::package_size_limit);
  const auto record = tvq::app::local_package_record(at_limit, "1.0", ReleaseArch::X64, ReleaseFormat::Msix, {});
  ASSERT_TRUE(record) << record.error().text;
  // Written as a number and not as package_size_limit, so that a change to the constant fails
  // here.
  EXPECT_EQ(record->size, 2'147'483'648u);
  EXPECT_EQ(record->sha256.size(), 64u);
}

// The comparison ignores the case of the expected digest, and the result is the digest computed
// from the file, in lower case, whichever form was passed in.
TEST_F(LocalPackage, DigestComparison) {
  const auto path = file("a.Msix", "abc");
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_EQ(tvq::app::verify_package_sha256(path, abc_sha256), std::string(abc_sha256));
  EXPECT_EQ(tvq::app::verify_package_sha256(path, upper), std::string(abc_sha256));
  // The message shortens both digests to their first 12 digits, the actual one before the expected
  // one.
  EXPECT_EQ(tvq::app::verify_package_sha256(path, fixture_hex).error(),
            ManagerError::engine("安装包 SHA-256 不匹配（实际 ba7816bf8f01，期望 0123456789ab），拒绝安装"));
  const auto missing = tvq::app::verify_package_sha256(folder_ / "absent.Msix", abc_sha256);
  ASSERT_FALSE(missing);
  // A file that cannot be read has its own error, so it is not mistaken for a package with a wrong
  // digest.
  EXPECT_TRUE(missing.error().text.starts_with("计算安装包 SHA-256 失败: ")) << missing.error().text;
}

}  // namespace

}  // namespace release_selection_test
