/*
 * Checks how file URLs turn into path text under POSIX and Windows rules, and how a picked entry
 * turns into a path. A table of URL, style and expected result feeds one parameterized test, so a
 * new rule needs only a new row. A separate test covers the step above, where an entry holds
 * either a ready path or a URL still to be converted. The cases share no state and touch no files.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/app/core/file_url.h"

namespace {

using tvq::app::file_url_path_text;
using tvq::app::FileUrlStyle;

struct UrlCase {
  const char* url;
  FileUrlStyle style;
  const char* path;  // null: "URL is not a valid path"
};

class FileUrlPath : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FileUrlPath, FollowsTheFileUrlRules) {
  const auto& c = GetParam();
  const auto path = file_url_path_text(c.url, c.style);
  if (c.path == nullptr) {
    // Compares the error text exactly, so rewording the message breaks each null row; the streamed
    // URL tells which row failed.
    EXPECT_EQ(path, std::unexpected(std::string("URL is not a valid path"))) << c.url;
  } else {
    EXPECT_EQ(path, std::string(c.path)) << c.url;
  }
}

constexpr auto Posix = FileUrlStyle::Posix;
constexpr auto Windows = FileUrlStyle::Windows;

INSTANTIATE_TEST_SUITE_P(
    Cases, FileUrlPath,
    ::testing::Values(
        UrlCase{"file:///home/ada/Codex.zip", Posix, "/home/ada/Codex.zip"},
        UrlCase{"file://localhost/home/ada", Posix, "/home/ada"},
        UrlCase{"FILE://LOCALHOST/tmp", Posix, "/tmp"},
        UrlCase{"file:/tmp/x", Posix, "/tmp/x"},
        UrlCase{"file:///tmp/a%20b/%E4%B8%BB%E9%A2%98.zip", Posix, "/tmp/a b/\xE4\xB8\xBB\xE9\xA2\x98.zip"},
        // Names are bytes on POSIX: an escape that is not UTF-8 still names a file.
        UrlCase{"file:///tmp/%FF", Posix, "/tmp/\xFF"},
        UrlCase{"file:///tmp/100%", Posix, "/tmp/100%"},
        UrlCase{"file:///tmp/a/../b", Posix, "/tmp/b"},
        UrlCase{"file:///", Posix, "/"},
        UrlCase{"file:///tmp/x?query#frag", Posix, "/tmp/x"},
        UrlCase{"file:///tmp/%00evil", Posix, nullptr},
        UrlCase{"file://server/share/x", Posix, nullptr},
        UrlCase{"smb://server/share/x", Posix, nullptr},
        UrlCase{"sftp://host/home", Posix, nullptr},
        UrlCase{"https://example.com/x", Posix, nullptr},
        UrlCase{"/plain/path", Posix, nullptr},
        UrlCase{"", Posix, nullptr},
        UrlCase{"file:///C:/Users/Ada/Codex.msix", Windows, "C:\\Users\\Ada\\Codex.msix"},
        UrlCase{"file:///c|/tmp", Windows, "c:\\tmp"},
        UrlCase{"file://localhost/D:/", Windows, "D:\\"},
        UrlCase{"file:///D:", Windows, "D:\\"},
        UrlCase{"file://server/share/dir%20x/a.msix", Windows, "\\\\server\\share\\dir x\\a.msix"},
        UrlCase{"file:///C:/%E4%B8%BB", Windows, "C:\\\xE4\xB8\xBB"},
        UrlCase{"file:///C:/%FF", Windows, nullptr},
        UrlCase{"file:///tmp/x", Windows, nullptr},
        UrlCase{"file:///", Windows, nullptr},
        UrlCase{"http://server/share", Windows, nullptr}));

TEST(PickedEntryPath, APlainPathIsTakenUnchanged) {
  // The space after \xFF ends the hex escape; a hex digit there would be read as part of it.
  const std::filesystem::path plain("relative/odd \xFF name");
  EXPECT_EQ(tvq::app::picked_entry_path(tvq::platform::PickedEntry{plain}, Posix), plain);
  EXPECT_EQ(tvq::app::picked_entry_path(tvq::platform::PickedUrl{"file:///tmp/a%20b"}, Posix),
            std::filesystem::path("/tmp/a b"));
  // A failed conversion reaches the caller with the same error text.
  EXPECT_EQ(tvq::app::picked_entry_path(tvq::platform::PickedUrl{"smb://nas/x"}, Posix),
            std::unexpected(std::string("URL is not a valid path")));
}

}  // namespace
