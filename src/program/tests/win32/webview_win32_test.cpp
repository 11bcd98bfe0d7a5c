// The real program, zorv-tessarin.exe, with its web view under Wine: the
// stand-in runtime (stand_in_runtime/, built as EmbeddedBrowserWebView.dll
// in a fixed-version folder) is the page, and
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER points the program's own loader at it.
// What the page saw comes back as the stand-in's record.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "src/app/shell/app_config.h"
#include "src/app/shell/asset_set.h"
#include "src/app/shell/assets.h"
#include "src/program/tests/win32/program_desktop.h"
#include "testing/sandbox.h"
#include "testing/win32/desktop.h"
#include "testing/win32/wide_text.h"

namespace webview_win32_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path program = TVQ_PROGRAM_EXE;
const fs::path stand_in_runtime = TVQ_STAND_IN_RUNTIME;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// Waits until `holds` (checked again at each change in `folder`, and at
// the program's end).
template <class F>
bool wait_until(const fs::path& folder, F holds, HANDLE process, std::chrono::milliseconds limit) {
  const HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                                     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                                         FILE_NOTIFY_CHANGE_FILE_NAME);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool found = false;
  for (;;) {
    if (holds()) {
      found = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || change == INVALID_HANDLE_VALUE) break;
    const HANDLE handles[] = {change, process};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(left.count()));
    if (woke != WAIT_OBJECT_0) {
      found = holds();
      break;
    }
    FindNextChangeNotification(change);
  }
  if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  return found;
}

bool wait_for_record(const fs::path& record, std::string_view line, HANDLE process, std::chrono::milliseconds limit) {
  return wait_until(
      record.parent_path(), [&] { return read_all(record).find(line) != std::string::npos; }, process, limit);
}

// The program with the stand-in runtime as its web view.
struct WithStandIn {
  explicit WithStandIn(const tvq::testing::Sandbox& sandbox, const wchar_t* mode = L"")
      : record(sandbox.root() / "page" / "record.txt") {
    fs::create_directories(record.parent_path());
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", stand_in_runtime.c_str());
    SetEnvironmentVariableW(L"TVQ_STAND_IN_RECORD", record.c_str());
    SetEnvironmentVariableW(L"TVQ_STAND_IN_MODE", mode);
  }
  ~WithStandIn() {
    for (const wchar_t* name : {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"TVQ_STAND_IN_RECORD", L"TVQ_STAND_IN_MODE"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }
  fs::path record;
};

class WebViewStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_tests::desktop_ready()) << "no desktop with a display (the Wine run gives this binary one)";
  }
  static constexpr const wchar_t* desktop = program_tests::desktop_name;
};

std::string header_value(const std::string& line, std::string_view name) {
  const auto at = line.find(std::string(name) + ": ");
  if (at == std::string::npos) return "<none>";
  const auto start = at + name.size() + 2;
  return line.substr(start, line.find('|', start) - start);
}

TEST_F(WebViewStart, TheWholeStartUpRoadRunsThroughTheProgram) {
  tvq::testing::Sandbox sandbox;
  WithStandIn page(sandbox);
  tvq::testing::StartedProgram app({program.string()}, desktop);

  // Shown only once the gate has passed and the page said it is ready.
  const HWND window = tvq::testing::wait_for_window(app.id(), L"Tessarin", 120s, app.handle());
  ASSERT_NE(window, nullptr) << read_all(page.record);
  ASSERT_TRUE(wait_for_record(page.record, "page done", app.handle(), 120s)) << read_all(page.record);
  const auto lines = lines_of(read_all(page.record));
  const std::string all = read_all(page.record);

  // Our loader: the fixed-version folder, the user data under the
  // program's local folder, our options, on the UI thread's apartment.
  const fs::path user_data = sandbox.local_app_data() / "com.zorv.tessarin" / "EBWebView";
  EXPECT_TRUE(has_line(lines, "environment type=1 user_data=" + user_data.string() + " target=86.0.616.0 apartment=sta"))
      << all;
  EXPECT_TRUE(has_line(lines, "resource filter http://tessarin.localhost/* context=0")) << all;
  EXPECT_TRUE(has_line(lines, "accelerator keys off")) << all;
  EXPECT_TRUE(has_line(lines, "visible yes")) << all;
  EXPECT_TRUE(has_line(lines, "navigation allowed http://tessarin.localhost/index.html")) << all;
  // The page loads only after the safety gate.
  EXPECT_LT(all.find("accelerator keys off"), all.find("navigation allowed")) << all;

  // Every answer is the embedded asset's: status, type, policy and bytes.
  int fetched = 0;
  for (const auto& line : lines) {
    if (!line.starts_with("fetch /")) continue;
    ++fetched;
    const std::string path = line.substr(6, line.find(' ', 6) - 6);
    SCOPED_TRACE(path);
    const auto expected = tvq::assets::serve_asset(tvq::assets::embedded_assets(), path);
    EXPECT_NE(line.find(" status=" + std::to_string(expected.status) + " "), std::string::npos) << line;
    EXPECT_EQ(header_value(line, "Content-Type"), expected.content_type.empty() ? "<none>" : expected.content_type);
    for (const auto& header : expected.headers) EXPECT_EQ(header_value(line, header.name), header.value);
    std::string file = path;
    for (auto& c : file) {
      if (c == '/' || c == '\\' || c == ':' || c == '?') c = '_';
    }
    EXPECT_EQ(read_all(page.record.string() + "." + file), expected.body);
  }
  EXPECT_GE(fetched, 3) << all;  // the page, its scripts, a missing file
  EXPECT_NE(all.find("Content-Security-Policy: "), std::string::npos) << all;

  // The readiness token, then the commands in the bridge's envelope.
  EXPECT_TRUE(has_line(lines, "readiness generation=1")) << all;
  EXPECT_TRUE(has_line(lines, R"(reply {"id":1,"ok":null})")) << all;
  EXPECT_TRUE(has_line(lines, R"(reply {"id":2,"ok":{)")) << all;
  EXPECT_TRUE(has_line(lines, R"(reply {"id":3,"ok":")")) << all;
  EXPECT_TRUE(has_line(lines, R"(reply {"id":4,"err":"Command window.setSize not allowed by ACL"})")) << all;
  // Another origin's message is refused whole: not even an error comes back.
  EXPECT_FALSE(has_line(lines, R"(reply {"id":5,)")) << all;
  EXPECT_TRUE(has_line(lines, "navigation refused https://elsewhere.example/")) << all;
  EXPECT_TRUE(has_line(lines, "new window refused")) << all;
  EXPECT_TRUE(has_line(lines, R"(reply {"id":6,"ok":{)")) << all;
  // A dropped file reaches the page as a drop event with its path; a file
  // the page itself would open does not.
  EXPECT_TRUE(has_line(lines, "navigation refused file:///C:/users/public/skin%20pack.zip")) << all;
  EXPECT_TRUE(has_line(lines, "navigation refused file:///C:/windows/win.ini")) << all;
  ASSERT_TRUE(wait_for_record(page.record, "dropped ", app.handle(), 120s)) << read_all(page.record);
  const auto after = lines_of(read_all(page.record));
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& l) { return l.starts_with("dropped "); }), 1)
      << read_all(page.record);
  EXPECT_TRUE(has_line(after, R"(dropped , {"paths":["C:\\users\\public\\skin pack.zip"]}); undefined;)"))
      << read_all(page.record);

  // Shown and activated, the page has the keyboard; minimised it stops
  // rendering, restored it renders again; moved, the view is told.
  EXPECT_TRUE(wait_for_record(page.record, "focus reason=0", app.handle(), 120s)) << read_all(page.record);
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_TRUE(wait_for_record(page.record, "visible no", app.handle(), 120s)) << read_all(page.record);
  ShowWindow(window, SW_RESTORE);
  const auto shown_again = [&] {
    const auto now = lines_of(read_all(page.record));
    return std::count(now.begin(), now.end(), "visible yes") >= 2;
  };
  EXPECT_TRUE(wait_until(page.record.parent_path(), shown_again, app.handle(), 120s)) << read_all(page.record);
  RECT at{};
  GetWindowRect(window, &at);
  SetWindowPos(window, nullptr, at.left + 20, at.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(wait_for_record(page.record, "parent moved", app.handle(), 120s)) << read_all(page.record);

  // The system's close goes through the quit gate; the page confirms.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.wait(120s), 0u) << read_all(page.record);

  const std::string log =
      tvq::testing::read_file(sandbox.local_app_data() / "com.zorv.tessarin" / "logs" / "zorv-tessarin.log");
  EXPECT_NE(log.find("disabled native WebView2 browser accelerators"), std::string::npos) << log;
  EXPECT_NE(log.find("frontend ready lang=en generation=1"), std::string::npos) << log;
  EXPECT_NE(log.find("blocked top-level webview navigation scheme=https host=elsewhere.example"), std::string::npos)
      << log;
  EXPECT_NE(log.find("blocked webview new-window request"), std::string::npos) << log;
  EXPECT_NE(log.find("Tessarin exiting code=0"), std::string::npos) << log;
}

TEST_F(WebViewStart, LaterStartsHandOverBeforeTheGateAndAfter) {
  tvq::testing::Sandbox sandbox;
  WithStandIn page(sandbox, L"hold-controller");
  const std::wstring hold_name = L"tvq-stand-in-hold-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, hold_name.c_str());
  SetEnvironmentVariableW(L"TVQ_STAND_IN_HOLD", hold_name.c_str());
  tvq::testing::StartedProgram app({program.string()}, desktop);
  ASSERT_TRUE(wait_for_record(page.record, "controller held", app.handle(), 120s)) << read_all(page.record);

  // The web view is still being built: the start is taken all the same
  // (the page does not exist yet, so its link reaches no page).
  tvq::testing::StartedProgram early({program.string(), "zorvcodex://skin/install?id=ver_0123456789abcdef0123"},
                                     desktop);
  EXPECT_EQ(early.wait(120s), 0u);
  // The hand-over reaches the shell once the later start has gone.
  const fs::path log_file = sandbox.local_app_data() / "com.zorv.tessarin" / "logs" / "zorv-tessarin.log";
  EXPECT_TRUE(wait_for_record(log_file, "single-instance activation queued WebView2 safety gate incomplete",
                              app.handle(), 120s))
      << read_all(log_file);
  SetEvent(hold);
  // Then the gate, the page and the window, as without the second start.
  ASSERT_NE(tvq::testing::wait_for_window(app.id(), L"Tessarin", 120s, app.handle()), nullptr) << read_all(page.record);
  ASSERT_TRUE(wait_for_record(page.record, "page done", app.handle(), 120s)) << read_all(page.record);

  // With the page there, a later start's link reaches it as an event.
  tvq::testing::StartedProgram later({program.string(), "zorvcodex://skin/install?id=ver_fedcba9876543210fedc"},
                                     desktop);
  EXPECT_EQ(later.wait(120s), 0u);
  EXPECT_TRUE(wait_for_record(page.record, "event deep-link://new-url", app.handle(), 120s)) << read_all(page.record);

  SetEnvironmentVariableW(L"TVQ_STAND_IN_HOLD", nullptr);
  CloseHandle(hold);
}

TEST_F(WebViewStart, APageWhoseRendererDiesFallsBackToNativeDialogs) {
  tvq::testing::Sandbox sandbox;
  WithStandIn page(sandbox, L"renderer-fails");
  tvq::testing::StartedProgram app({program.string()}, desktop);
  ASSERT_TRUE(wait_for_record(page.record, "renderer failed", app.handle(), 120s)) << read_all(page.record);
  const fs::path log = sandbox.local_app_data() / "com.zorv.tessarin" / "logs" / "zorv-tessarin.log";
  EXPECT_TRUE(wait_for_record(log, "frontend root failed; native shell fallback enabled generation=1", app.handle(), 120s))
      << read_all(log);
  EXPECT_NE(read_all(log).find("web view process failed kind=1"), std::string::npos) << read_all(log);
}

TEST_F(WebViewStart, ARuntimeThatFailsEndsInTheErrorBoxWithExitCodeOne) {
  struct Case {
    const wchar_t* mode;
    std::wstring detail;  // in the box, after the fixed sentence
    std::string log;
  };
  const Case cases[] = {
      {L"no-settings3",
       L"failed to disable browser accelerators window=main: ICoreWebView2Settings3: ",
       "WebView2 release safety gate failed: failed to disable browser accelerators window=main: "
       "ICoreWebView2Settings3: "},
      {L"fail-environment",
       L"the Microsoft WebView2 runtime failed to create its environment: ",
       "main window could not be built window=main: the Microsoft WebView2 runtime failed to create its environment: "},
      {L"fail-controller",
       L"the Microsoft WebView2 runtime failed to create its web view: ",
       "main window could not be built window=main: the Microsoft WebView2 runtime failed to create its web view: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tvq::testing::narrow(c.mode));
    tvq::testing::Sandbox sandbox;
    WithStandIn page(sandbox, c.mode);
    tvq::testing::StartedProgram app({program.string()}, desktop);
    const HWND box = tvq::testing::wait_for_window(app.id(), L"Tessarin startup error", 120s, app.handle());
    ASSERT_NE(box, nullptr) << "no error box; exit code " << app.wait(0ms).value_or(259) << "\n"
                            << read_all(page.record);
    const auto texts = tvq::testing::child_texts(box, L"Static");
    const bool shown = std::any_of(texts.begin(), texts.end(), [&](const std::wstring& text) {
      return text.starts_with(L"The secure Windows interface could not be initialized. The app will close.") &&
             text.find(c.detail) != std::wstring::npos && text.find(L"(HRESULT 0x8") != std::wstring::npos;
    });
    EXPECT_TRUE(shown) << (texts.empty() ? "no text" : tvq::testing::narrow(texts.back()));
    // No window of the program showed.
    EXPECT_EQ(tvq::testing::wait_for_window(app.id(), L"Tessarin", 0ms, app.handle()), nullptr);
    const fs::path log_file = sandbox.local_app_data() / "com.zorv.tessarin" / "logs" / "zorv-tessarin.log";
    if (std::wstring_view(c.mode) == L"no-settings3") {
      // The start-up recovery sees the failed gate and does nothing.
      EXPECT_TRUE(wait_for_record(log_file, "startup recovery skipped after WebView2 safety gate failure", app.handle(),
                                  120s));
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(app.wait(120s), 1u);
    const std::string log =
        tvq::testing::read_file(sandbox.local_app_data() / "com.zorv.tessarin" / "logs" / "zorv-tessarin.log");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("Tessarin exiting code=1"), std::string::npos) << log;
    // Nothing of the page loaded: no command of it ran.
    EXPECT_FALSE(has_line(lines_of(read_all(page.record)), "navigation allowed")) << read_all(page.record);
    EXPECT_EQ(log.find("frontend ready"), std::string::npos) << log;
    if (std::wstring_view(c.mode) == L"no-settings3") {
      EXPECT_FALSE(has_line(lines_of(read_all(page.record)), "accelerator keys"));
    }
  }
}

}  // namespace
}  // namespace webview_win32_test
