// The program's main window as Win32 builds it from the application's
// window settings, around a stand-in web view: how it opens, its geometry,
// its modes' primitives, close requests, and the dialogs it owns.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "platform/win32/main_window_win32.h"
#include "src/app/shell/app_config.h"
#include "src/program/tests/win32/program_desktop.h"
#include "testing/win32/desktop.h"
#include "testing/win32/wide_text.h"

namespace main_window_win32_test {
namespace {

using tvq::platform::win32::HostedWebView;
using tvq::platform::win32::Win32MainWindow;

// Does no web work: loading and hardening do nothing, scripts succeed at once, and the only thing
// kept is each rectangle the window assigns. The vector is borrowed, so it must outlive the view.
struct StandInWebView final : HostedWebView {
  std::vector<RECT>* bounds;
  explicit StandInWebView(std::vector<RECT>* seen) : bounds(seen) {}
  void load(const std::string&) override {}
  std::expected<void, std::string> evaluate_script(const std::string&) override { return {}; }
  // Answers before it returns, so no caller has to run the loop to get a script's result.
  void evaluate_script(const std::string&, tvq::platform::ScriptDone done) override { done({}); }
  std::expected<void, std::string> harden() override { return {}; }
  std::string page_url() override { return "tessarin://localhost/index.html"; }
  void set_bounds(const RECT& client) override { bounds->push_back(client); }
};

// What the window reported through its callbacks, in order of arrival; tests read the last entry
// for the current state.
struct Events {
  int close_requests = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<RECT> bounds;
};

class MainWindowWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs; resetting the empty
    // window_ is then harmless.
    ASSERT_TRUE(program_tests::desktop_ready()) << "no desktop with a display (the Wine run gives this binary one)";
    tvq::platform::WebViewOptions options;
    // Only counts. Nothing here destroys the window, so a test can tell a request to close from a
    // close.
    options.on_close_requested = [this] { ++events_.close_requests; };
    options.on_resized = [this](std::uint32_t w, std::uint32_t h) { events_.sizes.emplace_back(w, h); };
    auto created = Win32MainWindow::create(
        tvq::app_config::main_window, std::move(options),
        [this](HWND, tvq::platform::WebViewOptions&, tvq::platform::win32::WebViewReady ready)
            -> std::expected<std::unique_ptr<HostedWebView>, std::string> {
          // Posted rather than called, because the view has not been returned yet at this point.
          // Readiness therefore arrives only once a test runs the loop. The callback is copied
          // into the task, which outlives this call.
          tvq::platform::post_to_main([ready] { ready({}); });
          return std::make_unique<StandInWebView>(&events_.bounds);
        });
    ASSERT_TRUE(created.has_value()) << created.error();
    window_ = *created;
    handle_ = window_->handle();
  }
  // Lets go of the window while events_, which its callbacks write to, still exists.
  void TearDown() override { window_.reset(); }

  // Runs the loop until `done` holds after a posted task or a message.
  template <class F>
  void pump_until(F done) {
    // Gives up after 20 seconds without reporting a failure, so callers check their condition
    // again afterwards.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    MSG message;
    while (!done() && std::chrono::steady_clock::now() < until) {
      // The 100 ms limit makes the loop look at the condition and the deadline again even when no
      // message comes. With no handles to wait for, WAIT_OBJECT_0 means that input has arrived.
      if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      }
    }
  }

  // In screen coordinates; all zeros if the call fails.
  RECT window_rect() const {
    RECT rect{};
    GetWindowRect(handle_, &rect);
    return rect;
  }

  Events events_;
  std::shared_ptr<Win32MainWindow> window_;
  HWND handle_ = nullptr;
};

int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

TEST_F(MainWindowWin32, OpensHiddenCentredAtItsSizeWithoutTheSystemsFrame) {
  EXPECT_FALSE(IsWindowVisible(handle_));
  const double scale = window_->scale_factor().value();
  const RECT rect = window_rect();
  EXPECT_EQ(rect.right - rect.left, physical(400, scale));
  EXPECT_EQ(rect.bottom - rect.top, physical(640, scale));
  const auto work = window_->current_monitor_work_area().value();
  ASSERT_TRUE(work.has_value());
  // One pixel of tolerance, as a window starts on a whole pixel: 400 wide in a work area of 1023,
  // it would have to start at 311.5 to be exactly centred.
  EXPECT_NEAR((rect.left + rect.right) / 2.0, work->position.x + work->size.width / 2.0, 1.0);
  EXPECT_NEAR((rect.top + rect.bottom) / 2.0, work->position.y + work->size.height / 2.0, 1.0);

  const LONG style = GetWindowLongW(handle_, GWL_STYLE);
  EXPECT_NE(style & WS_POPUP, 0);
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so zero means that neither is set.
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_EQ(style & WS_THICKFRAME, 0);  // not resizable
  const LONG ex_style = GetWindowLongW(handle_, GWL_EXSTYLE);
  EXPECT_NE(ex_style & WS_EX_APPWINDOW, 0);   // a taskbar button
  EXPECT_NE(ex_style & WS_EX_ACCEPTFILES, 0);  // dropped files reach the page
  RECT client{};
  GetClientRect(handle_, &client);
  EXPECT_EQ(client.right, rect.right - rect.left);  // all of it is the page's
  EXPECT_EQ(client.bottom, rect.bottom - rect.top);
  // The view must have been given its bounds during creation, as no loop has run yet.
  ASSERT_FALSE(events_.bounds.empty());
  EXPECT_EQ(events_.bounds.back().right, client.right);
  EXPECT_EQ(events_.bounds.back().bottom, client.bottom);
  EXPECT_EQ(tvq::testing::window_text(handle_), L"Tessarin");

  // The outer optional says whether an answer came at all, the inner value whether it was a
  // success.
  std::optional<std::expected<void, std::string>> ready;
  window_->when_webview_ready([&](std::expected<void, std::string> result) { ready = result; });
  pump_until([&] { return ready.has_value(); });
  ASSERT_TRUE(ready.has_value());
  EXPECT_TRUE(ready->has_value());
}

TEST_F(MainWindowWin32, SizesPositionsAndMinimumFollowTheModesRequests) {
  const double scale = window_->scale_factor().value();
  // Sizes that fit the test desktop (a window is never larger than its
  // screen), as the modes' own sizes fit the work area.
  const tvq::platform::LogicalSize expanded{900, 700};
  // Below the expanded size in both directions, so that setting it does not have to change the
  // size just set.
  const tvq::platform::LogicalSize minimum{850, 650};
  ASSERT_TRUE(window_->set_resizable(true).has_value());
  EXPECT_NE(GetWindowLongW(handle_, GWL_STYLE) & WS_THICKFRAME, 0);
  ASSERT_TRUE(window_->set_size(expanded).has_value());
  ASSERT_TRUE(window_->set_min_size(minimum).has_value());
  // The position is expected back as 30 and 40 at any scale, while sizes are scaled: 900 wide at
  // 1.25 becomes 1125.
  ASSERT_TRUE(window_->set_position({30, 40}).has_value());

  const auto wide = static_cast<std::uint32_t>(physical(expanded.width, scale));
  const auto high = static_cast<std::uint32_t>(physical(expanded.height, scale));
  EXPECT_EQ(window_->outer_size().value().width, wide);
  EXPECT_EQ(window_->outer_size().value().height, high);
  EXPECT_EQ(window_->outer_position().value().x, 30);
  EXPECT_EQ(window_->outer_position().value().y, 40);
  RECT client{};
  GetClientRect(handle_, &client);
  EXPECT_EQ(static_cast<std::uint32_t>(client.right), wide);  // a resize border, but no frame drawn
  ASSERT_FALSE(events_.sizes.empty());
  // Reported in physical pixels. This test never runs the loop, so the report has to come from
  // within the calls above.
  EXPECT_EQ(events_.sizes.back(), std::pair(wide, high));

  // Asks the window for its limits as the system does. The structure starts as zeros, so the
  // minimum found in it was written by the window.
  MINMAXINFO limits{};
  SendMessageW(handle_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, physical(minimum.width, scale));
  EXPECT_EQ(limits.ptMinTrackSize.y, physical(minimum.height, scale));
  ASSERT_TRUE(window_->set_min_size(std::nullopt).has_value());

  // Maximised, it covers the work area and no more (the taskbar stays).
  window_->toggle_maximize();
  EXPECT_TRUE(window_->is_maximized().value());
  // The first value() is for the call, the second for there being a monitor; either one throws if
  // it is missing, which fails the test.
  const auto work = window_->current_monitor_work_area().value().value();
  const RECT maximised = window_rect();
  EXPECT_EQ(maximised.left, work.position.x);
  EXPECT_EQ(maximised.top, work.position.y);
  EXPECT_EQ(static_cast<std::uint32_t>(maximised.right - maximised.left), work.size.width);
  EXPECT_EQ(static_cast<std::uint32_t>(maximised.bottom - maximised.top), work.size.height);
  ASSERT_TRUE(window_->unmaximize().has_value());
  EXPECT_FALSE(window_->is_maximized().value());
  // Leaving the maximised state brings back the size from before it.
  EXPECT_EQ(window_->outer_size().value().width, wide);

  ASSERT_TRUE(window_->set_resizable(false).has_value());
  EXPECT_EQ(GetWindowLongW(handle_, GWL_STYLE) & WS_THICKFRAME, 0);
  // One side of zero is enough to be refused, though the height is valid.
  EXPECT_FALSE(window_->set_size({0, 640}).has_value());
}

TEST_F(MainWindowWin32, ShowHideMinimiseRestoreAndTitle) {
  ASSERT_TRUE(window_->request_user_attention().has_value());
  EXPECT_FALSE(IsWindowVisible(handle_));  // attention neither shows nor raises it
  ASSERT_TRUE(window_->show().has_value());
  EXPECT_TRUE(IsWindowVisible(handle_));
  ASSERT_TRUE(window_->minimize().has_value());
  EXPECT_TRUE(IsIconic(handle_));
  ASSERT_TRUE(window_->unminimize().has_value());
  EXPECT_FALSE(IsIconic(handle_));
  // Goes in as UTF-8 and is read back as UTF-16: the three bytes E2 80 94 become the single unit
  // U+2014.
  ASSERT_TRUE(window_->set_title("Tessarin \xE2\x80\x94 \xE4\xB8\xAD\xE6\x96\x87").has_value());
  EXPECT_EQ(tvq::testing::window_text(handle_), L"Tessarin \u2014 \u4E2D\u6587");
  ASSERT_TRUE(window_->hide().has_value());
  EXPECT_FALSE(IsWindowVisible(handle_));
}

TEST_F(MainWindowWin32, ACloseRequestGoesToTheShellAndTheWindowStays) {
  // Posted, so it is handled when the loop runs, as a user's close would be.
  PostMessageW(handle_, WM_CLOSE, 0, 0);
  pump_until([&] { return events_.close_requests == 1; });
  EXPECT_EQ(events_.close_requests, 1);
  window_->request_close();  // the page's close button
  pump_until([&] { return events_.close_requests == 2; });
  EXPECT_EQ(events_.close_requests, 2);
  // The handle is still valid after both requests, as the callback did no more than count them.
  EXPECT_TRUE(IsWindow(handle_));
}

TEST_F(MainWindowWin32, AWebViewThatCannotBeBuiltLeavesNoWindow) {
  auto created = Win32MainWindow::create(
      tvq::app_config::main_window, {},
      [](HWND, tvq::platform::WebViewOptions&, tvq::platform::win32::WebViewReady)
          -> std::expected<std::unique_ptr<HostedWebView>, std::string> {
        return std::unexpected(std::string("no runtime"));
      });
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "no runtime");
  // Only the test's own window is left.
  int windows = 0;
  // Visits the top-level windows of this thread, hidden ones included. The callback captures
  // nothing, so the counter travels as its LPARAM.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM count) -> BOOL {
        wchar_t type[64] = {};
        GetClassNameW(window, type, 64);
        // Counts by class name, as the thread may own windows of other kinds.
        if (std::wstring(type) == L"TessarinWindow") ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  // The one from SetUp; a window left by the failed creation would make it two.
  EXPECT_EQ(windows, 1);
}

TEST_F(MainWindowWin32, MessageDialogsCarryTheShellsCaptionsAndAnswerWhetherTheFirstWasChosen) {
  // The dialog opens on this thread's loop and answers there; another
  // thread finds and answers it as a user would.
  auto dialogs = tvq::platform::system_message_dialogs();
  struct Case {
    bool window_shown;
    int press;  // the button pressed, or IDCANCEL for the close box
    bool accepted;
  } cases[] = {{true, 100, true}, {true, 101, false}, {true, IDCANCEL, false}, {false, 100, true}};
  for (const auto& c : cases) {
    // Set before the dialog opens, because whether the window is visible decides if it becomes the
    // owner.
    ASSERT_TRUE((c.window_shown ? window_->show() : window_->hide()).has_value());
    std::optional<bool> answer;
    std::vector<std::wstring> captions;
    HWND owner = nullptr;
    dialogs->show({.kind = tvq::platform::MessageKind::Warning,
                   .title = "Tessarin",
                   .message = "The interface is not responding. Quit Tessarin safely?",
                   .buttons = {"Quit / \xE9\x80\x80\xE5\x87\xBA", "Keep Open / \xE4\xBF\x9D\xE6\x8C\x81\xE6\x89\x93\xE5\xBC\x80"},
                   .owner = window_},
                  [&](bool first) { answer = first; });
    // Captions and owner are written on this thread and read only after the join, so they need no
    // lock.
    std::thread user([&, press = c.press] {
      const HWND dialog = tvq::testing::wait_for_window(GetCurrentProcessId(), L"Tessarin", std::chrono::seconds(20),
                                                        nullptr, L"#32770");
      if (dialog == nullptr) {
        // Not found: end whatever dialog the loop sits in, so the test fails
        // instead of waiting for ever.
        if (const HWND any = FindWindowW(L"#32770", nullptr); any != nullptr) PostMessageW(any, WM_CLOSE, 0, 0);
        return;
      }
      // Read before the dialog is answered, as it closes then and its buttons go with it.
      captions = tvq::testing::child_texts(dialog, L"Button");
      owner = GetWindow(dialog, GW_OWNER);
      if (press == IDCANCEL) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);  // the close box
      } else {
        // The task dialog's own message for a click, with the button's id: 100 is the first
        // button, 101 the second.
        PostMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(press), 0);
      }
    });
    pump_until([&] { return answer.has_value(); });
    // Joined before the first ASSERT, which could leave the test early; destroying a thread that
    // was not joined ends the process.
    user.join();
    ASSERT_TRUE(answer.has_value()) << "the dialog did not answer";
    EXPECT_EQ(*answer, c.accepted) << c.press;
    // Searched for among all the buttons, so their order is not checked here.
    EXPECT_NE(std::find(captions.begin(), captions.end(), L"Quit / \u9000\u51FA"), captions.end());
    EXPECT_NE(std::find(captions.begin(), captions.end(), L"Keep Open / \u4FDD\u6301\u6253\u5F00"), captions.end());
    // A hidden owner would hide the question with it: then it has none.
    EXPECT_EQ(owner, c.window_shown ? handle_ : nullptr);
  }
}

}  // namespace main_window_win32_test
