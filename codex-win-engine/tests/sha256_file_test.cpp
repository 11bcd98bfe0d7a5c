/*
 * Checks the file digest helper against real files written under a sandbox root. Progress
 * callbacks, published digests with their log line, and the errors for paths that cannot be opened
 * or read are covered in turn. Each test builds its own sandbox, so the tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "codex-win-engine/src/download.h"
#include "platform/path_text.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;

// A large file reports its progress about once per mebibyte and once at
// the end, with the same digest as without a watcher.
TEST(Sha256File, ReportsTheBytesHashedAsItGoes) {
  tvq::testing::Sandbox sandbox;
  // Two whole mebibytes plus five bytes, so the last report, 2097157, differs from the last
  // whole-mebibyte one, 2097152.
  const std::string bytes(2 * 1024 * 1024 + 5, 'a');
  tvq::testing::write_file(sandbox.root() / "big", bytes);
  std::vector<std::uint64_t> seen;
  const auto digest = we::sha256_file(sandbox.root() / "big", [&](std::uint64_t n) { seen.push_back(n); });
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest, we::sha256_file(sandbox.root() / "big"));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1024 * 1024, 2 * 1024 * 1024, bytes.size()}));

  // With no bytes to hash, the report at the end still comes, once and with zero.
  tvq::testing::write_file(sandbox.root() / "empty", "");
  seen.clear();
  ASSERT_TRUE(we::sha256_file(sandbox.root() / "empty", [&](std::uint64_t n) { seen.push_back(n); }));
  EXPECT_EQ(seen, std::vector<std::uint64_t>{0});
}

TEST(Sha256File, KnownDigests) {
  tvq::testing::Sandbox sandbox;
  struct Case {
    std::string name;
    std::string bytes;
    std::string digest;
  };
  // The million 'a's span several read chunks and end inside one.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"million", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    tvq::testing::write_file(sandbox.root() / c.name, c.bytes);
    tvq::testing::LogCapture logs;
    EXPECT_EQ(we::sha256_file(sandbox.root() / c.name), c.digest) << c.name;
    // The log line carries only the first 12 hex digits, for example ba7816bf8f01 for "abc".
    EXPECT_TRUE(logs.has(tvq::log::Level::Info,
                         "SHA256 calculation completed sha256_prefix=" + c.digest.substr(0, 12)))
        << c.name;
  }
}

TEST(Sha256File, MissingFileAndFolderAreIoErrors) {
  tvq::testing::Sandbox sandbox;
  const auto missing = we::sha256_file(sandbox.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            fmt::format("io error: open {}: {}", tvq::platform::path_to_utf8(sandbox.root() / "missing"),
                        tvq::testing::missing_file_reason()));
  // A folder is reported by the read step, not the open step, so the text begins with "read". The
  // text member also lacks the "io error: " prefix that display() puts in front above.
  const auto folder = we::sha256_file(sandbox.root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, fmt::format("read {}: {}", tvq::platform::path_to_utf8(sandbox.root()),
                                             std::make_error_code(std::errc::is_a_directory).message()));
}

}  // namespace
