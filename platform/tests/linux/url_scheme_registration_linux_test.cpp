/*
 * Checks the two files that registering a URL scheme leaves behind: the program's desktop entry
 * and the user's mimeapps.list, which names that entry as the default handler. Files in the
 * Sandbox are compared as whole texts, so a lost or reordered line fails the test.
 */
#include <gtest/gtest.h>

#include "platform/url_scheme_registration.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;

TEST(UrlSchemeRegistration, WritesTheEntryAndKeepsOtherDefaults) {
  tvq::testing::Sandbox sandbox;
  const auto mimeapps = sandbox.home() / ".config" / "mimeapps.list";
  // The list already has an older handler for the scheme, another default and a second group, so
  // the test can tell a replaced line from a rewritten file.
  tvq::testing::write_file(mimeapps,
                           "[Default Applications]\ntext/html=browser.desktop\n"
                           "x-scheme-handler/zorvcodex=old.desktop\n[Added Associations]\n"
                           "image/png=viewer.desktop;\n");
  const tvq::platform::SchemeHandler handler{"zorvcodex", "zorv-tessarin", "Tessarin",
                                             "/opt/My Apps/zorv-tessarin"};
  ASSERT_TRUE(tvq::platform::register_url_scheme(handler).has_value());
  ASSERT_TRUE(tvq::platform::register_url_scheme(handler).has_value());  // idempotent
  // Only the value for zorvcodex changes, and its line keeps its place.
  EXPECT_EQ(tvq::testing::read_file(mimeapps),
            "[Default Applications]\ntext/html=browser.desktop\n"
            "x-scheme-handler/zorvcodex=zorv-tessarin.desktop\n[Added Associations]\n"
            "image/png=viewer.desktop;\n");
  // %u stands outside the quotes, where the desktop replaces it with the URL to open.
  EXPECT_EQ(tvq::testing::read_file(sandbox.data_home() / "applications" / "zorv-tessarin.desktop"),
            "[Desktop Entry]\nType=Application\nName=Tessarin\n"
            "Exec=\"/opt/My Apps/zorv-tessarin\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/zorvcodex;\n");
}

TEST(UrlSchemeRegistration, CreatesTheDefaultsGroupWhenMissing) {
  tvq::testing::Sandbox sandbox;
  // This sandbox starts without a mimeapps.list, so both the file and its group must be created.
  ASSERT_TRUE(tvq::platform::register_url_scheme(
                  {"zorvcodex", "zorv-tessarin", "Tessarin", "/usr/bin/zorv-tessarin"})
                  .has_value());
  EXPECT_EQ(tvq::testing::read_file(sandbox.home() / ".config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/zorvcodex=zorv-tessarin.desktop\n");
}
