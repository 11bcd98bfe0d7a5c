/*
 * Exercises the rule that decides whether a window and page may run a named operation. Framework
 * operations pass only if the table grants them, and then only for the window "main" on a page of
 * the program's own origin. Names that are not framework operations pass this check and are left
 * to later ones. The tests try both sides of each condition and pin the exact refusal text.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/app/shell/access_table.h"
#include "src/app/shell/app_config.h"

using tvq::access::check;
using tvq::access::Request;

namespace {

// The page's origin differs per platform (a scheme of ours, or http on a
// host of ours where the web view serves only http).
const std::string origin(tvq::app_config::app_origin);
// The view below points into this string, so the string must be defined first and stay unchanged.
const std::string own_page_text = origin + "/index.html";
const std::string_view own_page = own_page_text;

// Returns "allowed" on success, so an operation granted by mistake shows up as a plain text
// mismatch.
std::string refusal(std::string_view command) {
  auto result = check({command, "main", own_page});
  return result ? std::string("allowed") : result.error();
}

}  // namespace

TEST(AccessTable, TheElevenGrantedOperationsRunFromTheMainPage) {
  const std::string_view granted[] = {
      "event.listen",        "event.unlisten",        "window.startDragging",
      "window.toggleMaximize", "window.minimize",     "window.close",
      "window.scaleFactor",  "deepLink.getCurrent",   "process.restart",
      "dialog.open",         "webview.toggleDevtools",
  };
  for (std::string_view operation : granted) {
    EXPECT_TRUE(tvq::access::is_framework_operation(operation)) << operation;
    EXPECT_TRUE(check({operation, "main", own_page}).has_value()) << operation;
    // The bare root counts as an own page too, not just a named file.
    EXPECT_TRUE(check({operation, "main", origin + "/"}).has_value()) << operation;
  }
  // Equal counts catch a grant added to the table but not to the list above, which the loop alone
  // would miss.
  ASSERT_EQ(tvq::access::grants.size(), std::size(granted));
  for (const auto& grant : tvq::access::grants) {
    EXPECT_EQ(grant.context, tvq::access::Context::Local);
    EXPECT_EQ(grant.window, "main");
  }
}

TEST(AccessTable, EveryOtherFrameworkOperationIsRefusedByName) {
  // The last two entries are near misses of granted names, one in spelling and case, one with a
  // trailing space: names are matched exactly, without trimming.
  const std::string_view refused[] = {
      "event.emit",         "event.emitTo",        "window.setSize",    "window.setPosition",
      "window.hide",        "window.show",         "window.maximize",   "window.destroy",
      "process.exit",       "updater.check",       "updater.downloadAndInstall", "log.log",
      "autostart.enable",   "autostart.isEnabled", "dialog.save",       "dialog.message",
      "deepLink.register",  "webview.setZoom",     "app.version",       "path.resolveDirectory",
      "tray.new",           "menu.new",            "image.fromPath",    "resources.close",
      "window.START_DRAGGING", "window.close ",
  };
  for (std::string_view operation : refused) {
    // The name is quoted as received, so "window.close " gives two spaces before "not".
    EXPECT_EQ(refusal(operation), "Command " + std::string(operation) + " not allowed by ACL");
  }
}

TEST(AccessTable, GrantsHoldOnlyForTheMainWindowsOwnPages) {
  // Both addresses begin with the full text of the origin, so a plain prefix comparison would let
  // them through.
  const std::string longer_host = origin + ".example.com/index.html";
  const std::string other_port = origin + ":8080/index.html";
  // Each case asks for window.close, which is granted, so a refusal can come only from the window
  // or the page. Window names are case-sensitive: "Main" is refused.
  struct Case {
    std::string_view window, page;
  } cases[] = {
      {"settings", own_page},
      {"", own_page},
      {"Main", own_page},
      {"main", "https://example.com/index.html"},
      {"main", "http://127.0.0.1:1420/"},
      {"main", longer_host},
      {"main", other_port},
      {"main", "tessarin://other/index.html"},
      {"main", "about:blank"},
      {"main", ""},
  };
  for (const auto& c : cases) {
    const auto result = check({"window.close", c.window, c.page});
    // Stops the test here, because error() may be read only when there is no value.
    ASSERT_FALSE(result.has_value()) << c.window << " " << c.page;
    EXPECT_EQ(result.error(), "Command window.close not allowed by ACL");
  }
  // The origin may end the address or be followed by "/" or "?", but not by "." or ":" as in the
  // cases above.
  EXPECT_TRUE(tvq::access::is_local_page(origin));
  EXPECT_TRUE(tvq::access::is_local_page(origin + "?x=1"));
}

TEST(AccessTable, TheProgramsOwnCommandsPassWithoutAnEntry) {
  const std::string_view commands[] = {
      "get_settings", "set_settings",      "frontend_ready", "frontend_failed",
      "confirm_quit", "set_window_mode",   "win_perform_update", "arm_destructive",
      "get_autostart", "set_autostart",    "manager_install_update", "log_frontend_error",
      // Unknown names are the dispatcher's to refuse ("Command {} not found").
      "no_such_command", "window.", "foo.bar",
  };
  // A dot does not make a name a framework operation: "window." and "foo.bar" pass like the plain
  // commands.
  for (std::string_view command : commands) {
    EXPECT_FALSE(tvq::access::is_framework_operation(command)) << command;
    EXPECT_TRUE(check({command, "main", own_page}).has_value()) << command;
  }
  // The table does not stand in for the navigation guards: a command's own
  // checks decide, whichever page asks.
  EXPECT_TRUE(check({"get_settings", "other", "https://example.com/"}).has_value());
}

TEST(AccessTable, ReleaseBuildsKeepDeveloperToolsOff) {
  // The build kind is passed in as an argument, so both answers are checked in either kind of
  // build.
  EXPECT_FALSE(tvq::access::developer_tools_enabled(false));
  EXPECT_TRUE(tvq::access::developer_tools_enabled(true));
#ifdef NDEBUG
  // Just one of these branches is compiled, so each build checks its own answer.
  EXPECT_FALSE(tvq::access::is_debug_build());
#else
  EXPECT_TRUE(tvq::access::is_debug_build());
#endif
}
