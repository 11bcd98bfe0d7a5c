/*
 * Runs a top-level Win32 window that hosts a web view, turning window messages into calls on the
 * web view and on the callbacks in the options. One heap-allocated Impl holds the state: the
 * window procedure finds it through the window's user data, the methods through impl_. A call that
 * returns an answer hands its step to run_on_main and fails with a short code once the window or
 * web view is gone. Work that may run later goes through post_to_main and shares ownership of the
 * Impl. Creation fills the Impl before the window exists, and builds the web view after the window
 * has been placed.
 */
#include "platform/win32/main_window_win32.h"

#include <dwmapi.h>
#include <shellapi.h>

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "platform/main_loop.h"
#include "platform/win32/main_loop_win32.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform::win32 {

using Ready = std::function<void(std::expected<void, std::string>)>;

// The window's user data holds the raw address of this object, so it must stay where it was
// allocated while the window lives. Members are destroyed in reverse order, which lets the web
// view go before the options it refers to.
struct Win32MainWindow::Impl {
  WebViewOptions options;  // before the web view, which keeps a reference to it
  // Null until create() stores the handle, and null again after WM_DESTROY; on_window and
  // read_window take null to mean the window is gone.
  HWND window = nullptr;
  std::unique_ptr<HostedWebView> webview;
  bool decorations = false;
  // Kept in logical units and scaled at every WM_GETMINMAXINFO, so the limit follows the window to
  // a monitor of another DPI. Empty leaves the system's own minimum.
  std::optional<LogicalSize> min_size;
  // The client size last passed to on_resized, in physical pixels. Starting at 0 x 0 means the
  // first real size counts as a change.
  std::uint32_t reported_width = 0;
  std::uint32_t reported_height = 0;
  // The outer optional tells whether a result has arrived, the inner expected whether it was a
  // success. Once set it stays, for callers that ask late.
  std::optional<std::expected<void, std::string>> ready;
  std::vector<Ready> waiting;
};

namespace {

constexpr wchar_t window_class[] = L"TessarinWindow";
// The icon group the program's resources carry (the default window icon).
constexpr WORD icon_id = 32512;
constexpr std::string_view window_missing = "window-missing";
constexpr std::string_view webview_missing = "webview-missing";

using Impl = Win32MainWindow::Impl;

// Null before WM_NCCREATE has stored the pointer and after the destructor has cleared it.
Impl* impl_of(HWND window) { return reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// Physical pixels per logical unit: 144 DPI gives 144 / 96 = 1.5. A DPI of 0, the answer for an
// invalid window, falls back to 1.0.
double scale_of(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi == 0 ? 1.0 : static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
}

// The monitor's area without the taskbar, in virtual-screen coordinates, so the position is
// negative on a monitor left of or above the primary one. The full monitor rectangle goes to whole
// when the caller passes it.
WorkArea work_area_of(HMONITOR monitor, RECT* whole = nullptr) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  if (whole != nullptr) *whole = info.rcMonitor;
  return WorkArea{{info.rcWork.left, info.rcWork.top},
                  {static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left),
                   static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top)}};
}

// Rounds to the nearest pixel, halves away from zero: 801 at scale 1.5 is 1201.5 and becomes 1202.
int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// Call it directly after the failing function, as another API call in between may overwrite the
// thread's last error.
std::string last_error_text(std::string_view call) {
  return fmt::format("{} failed: {}", call, error_text(GetLastError()));
}

// Names that cannot be converted to UTF-8 are left out, so the result may be shorter than the
// drop, or empty.
std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // With a null buffer the call returns the length without the terminator. The second call needs
    // room for it, hence size() + 1; the terminator lands on the null that the string keeps after
    // its last character.
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0), L'\0');
    DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    if (auto text = to_utf8(name)) paths.push_back(std::move(*text));
  }
  return paths;
}

// Without the system's frame the whole window is client area; when it can
// be resized its edges still answer as the frame's would.
LRESULT hit_test(HWND window, LPARAM lparam) {
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  // A maximised window has no edges to drag, and without WS_THICKFRAME it cannot be resized;
  // set_resizable changes that style at run time.
  if ((style & WS_THICKFRAME) == 0 || IsZoomed(window)) return HTCLIENT;
  RECT rect{};
  GetWindowRect(window, &rect);
  const UINT dpi = GetDpiForWindow(window);
  const int border = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  // Screen coordinates arrive as signed 16-bit halves. On a monitor left of the primary one, x =
  // -10 comes as 0xFFF6, which would read as 65526 without the cast to short.
  const int x = static_cast<short>(LOWORD(lparam));
  const int y = static_cast<short>(HIWORD(lparam));
  // The right and bottom of the rectangle lie just outside the window. With a border of 8 and a
  // window from 100 to 900, x from 100 to 107 is the left edge and from 892 to 899 the right one.
  const bool left = x < rect.left + border;
  const bool right = x >= rect.right - border;
  const bool top = y < rect.top + border;
  const bool bottom = y >= rect.bottom - border;
  // Corners come before edges, as a point in a corner satisfies both edge tests and would
  // otherwise resize in one direction.
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

// Changes just the fields it has a value for; the rest keep the defaults Windows filled in.
// Windows expects physical pixels here, so a minimum width of 800 at scale 1.5 becomes 1200.
void min_max_info(HWND window, const Impl& impl, MINMAXINFO& info) {
  const double scale = scale_of(window);
  if (impl.min_size) {
    info.ptMinTrackSize.x = physical(impl.min_size->width, scale);
    info.ptMinTrackSize.y = physical(impl.min_size->height, scale);
  }
  // Maximised, a window without a frame would cover the taskbar too.
  if (const HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST); monitor != nullptr) {
    RECT whole{};
    const WorkArea work = work_area_of(monitor, &whole);
    // Windows wants the maximised position relative to the monitor, not to the virtual screen.
    // With a monitor starting at 1920 and a 40-pixel taskbar on its left, the work area starts at
    // 1960 and the result is 40.
    info.ptMaxPosition.x = work.position.x - whole.left;
    info.ptMaxPosition.y = work.position.y - whole.top;
    info.ptMaxSize.x = static_cast<LONG>(work.size.width);
    info.ptMaxSize.y = static_cast<LONG>(work.size.height);
  }
}

// Fits the web view to the client area, then reports the size if it changed. The bounds are set
// before the comparison because create() calls this for a new web view whose size may already have
// been reported by an earlier WM_SIZE.
void resized(HWND window, Impl& impl) {
  RECT client{};
  GetClientRect(window, &client);
  if (impl.webview) impl.webview->set_bounds(client);
  const auto width = static_cast<std::uint32_t>(client.right - client.left);
  const auto height = static_cast<std::uint32_t>(client.bottom - client.top);
  if (width == impl.reported_width && height == impl.reported_height) return;
  impl.reported_width = width;
  impl.reported_height = height;
  if (impl.options.on_resized) impl.options.on_resized(width, height);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // CreateWindowExW sends messages before it returns, so the Impl is attached here, from the
  // pointer given as its last argument. Messages that come even earlier find no Impl and get the
  // default handling below.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  Impl* impl = impl_of(window);
  if (impl == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_NCCALCSIZE:
      // Answering 0 without touching the rectangle makes the whole window client area. This
      // removes the visible frame even when WS_THICKFRAME is set for resizing.
      if (!impl->decorations) return 0;
      break;
    case WM_NCHITTEST:
      if (!impl->decorations) return hit_test(window, lparam);
      break;
    case WM_GETMINMAXINFO:
      min_max_info(window, *impl, *reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_SIZE:
      // A minimised window has an empty client area; passing that on would shrink the page to
      // nothing and report a size of 0 x 0.
      if (impl->webview) impl->webview->set_visible(wparam != SIZE_MINIMIZED);
      if (wparam != SIZE_MINIMIZED) resized(window, *impl);
      return 0;
    case WM_MOVE:
      if (impl->webview) impl->webview->parent_moved();
      return 0;
    case WM_ACTIVATE:
      // The low word holds the activation state, the high word whether the window is minimised, so
      // the two must not be tested together. Focus moves on to the web view, or keystrokes would
      // stay with the host window.
      if (LOWORD(wparam) != WA_INACTIVE && impl->webview) impl->webview->take_focus();
      if (LOWORD(wparam) != WA_INACTIVE && impl->options.on_focus_in) impl->options.on_focus_in();
      return 0;
    case WM_DPICHANGED: {
      // Windows proposes a rectangle that keeps the window's apparent size on the new monitor.
      // Moving to it brings a WM_SIZE, through which the web view gets its new bounds.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the web view paints everything; a transparent window keeps what is behind it
    case WM_DROPFILES: {
      const auto drop = reinterpret_cast<HDROP>(wparam);
      // The names are copied out first, since DragFinish frees the memory behind the handle.
      auto paths = dropped_paths(drop);
      DragFinish(drop);
      if (!paths.empty() && impl->options.on_files_dropped) impl->options.on_files_dropped(std::move(paths));
      return 0;
    }
    case WM_CLOSE:
      // The quit gate decides; the window is never destroyed here.
      if (impl->options.on_close_requested) impl->options.on_close_requested();
      return 0;
    // Agreeing here commits to nothing yet: the exit-request handler is asked at WM_ENDSESSION,
    // through end_session().
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // FALSE means the session is not ending after all, for instance because another program
      // refused.
      if (wparam != FALSE) end_session();
      return 0;
    case WM_DESTROY:
      // Later calls then fail with window-missing instead of using a dead handle. The destructor
      // clears the user data first, so it does not come through here and resets the field itself.
      impl->window = nullptr;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A class that is already registered counts as success, so create() can run more than once in a
// process.
std::expected<void, std::string> register_window_class() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.style = CS_HREDRAW | CS_VREDRAW;
  type.lpfnWndProc = window_proc;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Both icons are loaded at the sizes the system asks for, large for task switching and small for
  // the title bar, so that neither has to be scaled from the other.
  type.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_id), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_id), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  type.lpszClassName = window_class;
  if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(last_error_text("RegisterClassExW"));
  }
  return {};
}

// WS_VISIBLE is not among the styles, so the window stays hidden until show(). WS_CLIPCHILDREN
// keeps the window from painting over its child windows. WS_THICKFRAME is set on a frameless
// window too, because hit_test reads it to decide whether the edges resize.
DWORD window_style(const WindowConfig& config) {
  DWORD style = WS_CLIPCHILDREN | WS_SYSMENU;
  style |= config.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP;
  if (config.resizable) style |= WS_THICKFRAME;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable) style |= WS_MAXIMIZEBOX;
  return style;
}

// WS_EX_TOOLWINDOW keeps the window off the taskbar, WS_EX_APPWINDOW puts it there.
// WS_EX_ACCEPTFILES is what makes WM_DROPFILES arrive.
DWORD window_ex_style(const WindowConfig& config) {
  DWORD style = config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (config.drag_drop) style |= WS_EX_ACCEPTFILES;
  if (config.always_on_top) style |= WS_EX_TOPMOST;
  return style;
}

// Per-pixel transparency for a window without a frame: the composition
// engine blends what the web view leaves transparent with what lies behind.
void make_transparent(HWND window) {
  DWM_BLURBEHIND blur{};
  blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
  blur.fEnable = TRUE;
  // This region lies outside the visible window, so nothing is blurred while the alpha blending is
  // still switched on. The region remains ours and is deleted after the call.
  blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
  const HRESULT hr = DwmEnableBlurBehindWindow(window, &blur);
  if (blur.hRgnBlur != nullptr) DeleteObject(blur.hRgnBlur);
  // A failure is logged and not returned, so the window is still created, without the
  // transparency.
  if (FAILED(hr)) {
    TVQ_DEBUG(log::window_library_target, "transparency not applied: {}", error_text(static_cast<DWORD>(hr)));
  }
}

std::expected<void, std::string> apply_shadow(HWND window, bool on) {
  // A window without a frame gets the system's shadow back when its frame
  // reaches one pixel into the client area.
  const MARGINS margins = on ? MARGINS{1, 1, 1, 1} : MARGINS{0, 0, 0, 0};
  const HRESULT hr = DwmExtendFrameIntoClientArea(window, &margins);
  if (FAILED(hr)) {
    return std::unexpected(fmt::format("DwmExtendFrameIntoClientArea failed: {}", error_text(static_cast<DWORD>(hr))));
  }
  return {};
}

// At the configured logical size, centred in the work area of the monitor
// it opens on.
void place_initially(HWND window, const WindowConfig& config) {
  // Example: 800 x 600 at scale 1.25 is 1000 x 750. In a work area of 1920 x 1040 at the origin it
  // is placed at x = (1920 - 1000) / 2 = 460 and y = (1040 - 750) / 2 = 145.
  const double scale = scale_of(window);
  const int width = physical(config.width, scale);
  const int height = physical(config.height, scale);
  int x = 0;
  int y = 0;
  if (config.center) {
    const HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    const WorkArea work = work_area_of(monitor);
    // The work size is unsigned and is cast before the subtraction, which would otherwise wrap for
    // a window larger than the work area. A width of 1500 in 1366 gives -67, so it overhangs both
    // sides equally.
    x = work.position.x + (static_cast<int>(work.size.width) - width) / 2;
    y = work.position.y + (static_cast<int>(work.size.height) - height) / 2;
  }
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The first result wins and later ones are ignored. It is stored before the callbacks run, and the
// list is moved out first, so a callback does not run while the member vector is being walked.
void settle(Impl& impl, std::expected<void, std::string> result) {
  if (impl.ready) return;
  impl.ready = result;
  auto waiting = std::move(impl.waiting);
  for (auto& ready : waiting) ready(result);
}

// Runs step with the live handle on the main thread. The null check sits inside the posted step
// because the window may go away before it runs. Capturing by reference works because run_on_main
// returns the step's result, so the step has finished by then.
template <class F>
std::expected<void, std::string> on_window(const std::shared_ptr<Impl>& impl, F step) {
  return run_on_main([&impl, &step]() -> std::expected<void, std::string> {
    if (impl->window == nullptr) return std::unexpected(std::string(window_missing));
    return step(impl->window);
  });
}

// ShowWindow's answer is the window's former visibility, not a failure.
std::expected<void, std::string> show_window(const std::shared_ptr<Impl>& impl, int command) {
  return on_window(impl, [command](HWND w) -> std::expected<void, std::string> {
    ShowWindow(w, command);
    return {};
  });
}

// The counterpart of on_window for steps that return a value. Callers must name T, as it cannot be
// deduced from read.
template <class T, class F>
std::expected<T, std::string> read_window(const std::shared_ptr<Impl>& impl, F read) {
  return run_on_main([&impl, &read]() -> std::expected<T, std::string> {
    if (impl->window == nullptr) return std::unexpected(std::string(window_missing));
    return read(impl->window);
  });
}

}  // namespace

Win32MainWindow::Win32MainWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Windows lets a window be destroyed only by the thread that created it, hence run_on_main. The
// web view goes first, while its parent still exists. Clearing the user data sends the messages of
// DestroyWindow to the default handling instead of into a half-dismantled Impl.
Win32MainWindow::~Win32MainWindow() {
  run_on_main([impl = impl_] {
    impl->webview.reset();
    if (impl->window != nullptr) {
      SetWindowLongPtrW(impl->window, GWLP_USERDATA, 0);
      DestroyWindow(impl->window);
      impl->window = nullptr;
    }
  });
}

// Call this on the main thread: it creates the window directly, without run_on_main, and a
// window's messages go to the thread that created it.
std::expected<std::shared_ptr<Win32MainWindow>, std::string> Win32MainWindow::create(const WindowConfig& config,
                                                                                   WebViewOptions options,
                                                                                   const WebViewFactory& webview) {
  if (auto registered = register_window_class(); !registered) return std::unexpected(registered.error());
  auto title = to_utf16(config.title);
  if (!title) return std::unexpected(title.error());
  // The options and decorations must be in place before CreateWindowExW, as window_proc already
  // reads them for messages sent during that call.
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->decorations = config.decorations;
  Impl* raw = impl.get();
  const HWND window = CreateWindowExW(window_ex_style(config), window_class, title->c_str(), window_style(config), 0, 0,
                                      static_cast<int>(config.width), static_cast<int>(config.height), nullptr,
                                      nullptr, GetModuleHandleW(nullptr), raw);
  if (window == nullptr) return std::unexpected(last_error_text("CreateWindowExW"));
  impl->window = window;
  place_initially(window, config);
  if (config.transparent) make_transparent(window);
  (void)apply_shadow(window, config.shadow);

  // From here the object owns the window, so if the web view cannot be made, the early return
  // destroys the window through the destructor.
  std::shared_ptr<Win32MainWindow> main(new Win32MainWindow(std::move(impl)));
  // The web view belongs to the Impl, so a callback it keeps must not own the Impl in turn, or
  // neither would be freed. A result that comes after the Impl is gone is dropped.
  std::weak_ptr<Impl> weak = main->impl_;
  auto hosted = webview(window, main->impl_->options, [weak](std::expected<void, std::string> result) {
    if (auto impl = weak.lock()) settle(*impl, std::move(result));
  });
  if (!hosted) return std::unexpected(hosted.error());
  main->impl_->webview = std::move(*hosted);
  // Sizes sent so far found no web view to resize, so it gets its first bounds here.
  resized(window, *main->impl_);
  return main;
}

// Returns before the page loads. The request is dropped without an error if there is no web view
// when its turn comes.
void Win32MainWindow::load(const std::string& url) {
  post_to_main([impl = impl_, url] {
    if (impl->webview) impl->webview->load(url);
  });
}

// Waits for the web view to accept or refuse the script; the overload with done is the one that
// does not block its caller.
std::expected<void, std::string> Win32MainWindow::evaluate_script(std::string script) {
  return run_on_main([this, &script]() -> std::expected<void, std::string> {
    if (!impl_->webview) return std::unexpected(std::string(webview_missing));
    return impl_->webview->evaluate_script(script);
  });
}

// A missing web view is reported through done, on the main thread, since the caller has already
// returned. The lambda is mutable so that done can be moved out of it.
void Win32MainWindow::evaluate_script(std::string script, ScriptDone done) {
  post_to_main([impl = impl_, script = std::move(script), done = std::move(done)]() mutable {
    if (!impl->webview) return done(std::unexpected(std::string(webview_missing)));
    impl->webview->evaluate_script(script, std::move(done));
  });
}

// Always queued, so ready is not called from inside this call, even when the result is already
// known. It then gets the stored result or joins the list that settle() empties.
void Win32MainWindow::when_webview_ready(std::function<void(std::expected<void, std::string>)> ready) {
  post_to_main([impl = impl_, ready = std::move(ready)]() mutable {
    if (impl->ready) {
      ready(*impl->ready);
    } else {
      impl->waiting.push_back(std::move(ready));
    }
  });
}

std::expected<void, std::string> Win32MainWindow::harden() {
  return run_on_main([this]() -> std::expected<void, std::string> {
    if (!impl_->webview) return std::unexpected(std::string(webview_missing));
    return impl_->webview->harden();
  });
}

std::expected<void, std::string> Win32MainWindow::unminimize() {
  return on_window(impl_, [](HWND w) -> std::expected<void, std::string> {
    // Checked first because SW_RESTORE would also bring a maximised window back to its normal
    // size.
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    return {};
  });
}

std::expected<void, std::string> Win32MainWindow::show() { return show_window(impl_, SW_SHOW); }

std::expected<void, std::string> Win32MainWindow::hide() { return show_window(impl_, SW_HIDE); }

std::expected<void, std::string> Win32MainWindow::minimize() { return show_window(impl_, SW_MINIMIZE); }

std::expected<void, std::string> Win32MainWindow::set_focus() {
  return on_window(impl_, [](HWND w) -> std::expected<void, std::string> {
    // Windows hands the foreground only to the program the user works
    // with; a refusal leaves the restore degraded, which asks for attention.
    if (!SetForegroundWindow(w)) return std::unexpected(std::string("SetForegroundWindow was refused"));
    return {};
  });
}

// The foreground window is a top-level one, so this stays true while the keyboard focus is in a
// child window.
std::expected<bool, std::string> Win32MainWindow::is_focused() {
  return read_window<bool>(impl_, [](HWND w) -> std::expected<bool, std::string> { return GetForegroundWindow() == w; });
}

std::expected<void, std::string> Win32MainWindow::set_title(std::string_view title) {
  // Converted before the hop to the main thread, so a title that is not valid text fails without
  // touching the window.
  auto wide = to_utf16(title);
  if (!wide) return std::unexpected(wide.error());
  return on_window(impl_, [&wide](HWND w) -> std::expected<void, std::string> {
    if (!SetWindowTextW(w, wide->c_str())) return std::unexpected(last_error_text("SetWindowTextW"));
    return {};
  });
}

std::expected<void, std::string> Win32MainWindow::request_user_attention() {
  return on_window(impl_, [](HWND w) -> std::expected<void, std::string> {
    // The taskbar button flashes until the window comes to the front; the
    // window itself is neither shown, raised nor focused.
    if (GetForegroundWindow() == w) return {};
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = w;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
    return {};
  });
}

std::expected<bool, std::string> Win32MainWindow::is_maximized() {
  return read_window<bool>(impl_, [](HWND w) -> std::expected<bool, std::string> { return IsZoomed(w) != FALSE; });
}

std::expected<void, std::string> Win32MainWindow::unmaximize() {
  return on_window(impl_, [](HWND w) -> std::expected<void, std::string> {
    if (IsZoomed(w)) ShowWindow(w, SW_RESTORE);
    return {};
  });
}

std::expected<double, std::string> Win32MainWindow::scale_factor() {
  return read_window<double>(impl_, [](HWND w) -> std::expected<double, std::string> {
    const UINT dpi = GetDpiForWindow(w);
    // Unlike scale_of, this reports a DPI of 0 as an error instead of assuming 1.0.
    if (dpi == 0) return std::unexpected(last_error_text("GetDpiForWindow"));
    return static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
  });
}

// Physical virtual-screen coordinates with the frame included, the same kind set_position takes.
// They can be negative on a monitor left of or above the primary one.
std::expected<PhysicalPosition, std::string> Win32MainWindow::outer_position() {
  return read_window<PhysicalPosition>(impl_, [](HWND w) -> std::expected<PhysicalPosition, std::string> {
    RECT rect{};
    if (!GetWindowRect(w, &rect)) return std::unexpected(last_error_text("GetWindowRect"));
    return PhysicalPosition{rect.left, rect.top};
  });
}

std::expected<PhysicalSize, std::string> Win32MainWindow::outer_size() {
  return read_window<PhysicalSize>(impl_, [](HWND w) -> std::expected<PhysicalSize, std::string> {
    RECT rect{};
    if (!GetWindowRect(w, &rect)) return std::unexpected(last_error_text("GetWindowRect"));
    return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                        static_cast<std::uint32_t>(rect.bottom - rect.top)};
  });
}

std::expected<std::optional<WorkArea>, std::string> Win32MainWindow::current_monitor_work_area() {
  return read_window<std::optional<WorkArea>>(impl_, [](HWND w) -> std::expected<std::optional<WorkArea>, std::string> {
    // A window that lies on no monitor gives an empty optional, which is a success and not an
    // error.
    const HMONITOR monitor = MonitorFromWindow(w, MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) return std::optional<WorkArea>();
    return std::optional<WorkArea>(work_area_of(monitor));
  });
}

std::expected<std::optional<WorkArea>, std::string> Win32MainWindow::primary_monitor_work_area() {
  return read_window<std::optional<WorkArea>>(impl_, [](HWND) -> std::expected<std::optional<WorkArea>, std::string> {
    // The primary monitor contains the point 0,0 of the virtual screen by definition. The handle
    // is not needed, but read_window still fails if the window is gone.
    const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) return std::optional<WorkArea>();
    return std::optional<WorkArea>(work_area_of(monitor));
  });
}

std::expected<void, std::string> Win32MainWindow::set_shadow(bool on) {
  return on_window(impl_, [on](HWND w) { return apply_shadow(w, on); });
}

std::expected<void, std::string> Win32MainWindow::set_resizable(bool resizable) {
  return on_window(impl_, [resizable](HWND w) -> std::expected<void, std::string> {
    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    style = resizable ? (style | WS_THICKFRAME) : (style & ~static_cast<LONG_PTR>(WS_THICKFRAME));
    // SetWindowLongPtrW returns the previous value, and 0 may be a valid one. Clearing the last
    // error first is what tells that case from a failure.
    SetLastError(0);
    if (SetWindowLongPtrW(w, GWL_STYLE, style) == 0 && GetLastError() != 0) {
      return std::unexpected(last_error_text("SetWindowLongPtrW"));
    }
    // Windows caches the frame, so a style change shows after SWP_FRAMECHANGED makes it compute
    // the frame again. The other flags leave position, size and order alone.
    SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
  });
}

std::expected<void, std::string> Win32MainWindow::set_size(LogicalSize size) {
  // Written as a negation so that NaN is refused as well; a test for size <= 0 would let it
  // through.
  if (!(size.width > 0) || !(size.height > 0)) return std::unexpected(std::string("size must be positive"));
  return on_window(impl_, [size](HWND w) -> std::expected<void, std::string> {
    const double scale = scale_of(w);
    // This is the outer size, frame included: 800 x 600 at scale 1.5 becomes 1200 x 900 physical
    // pixels.
    if (!SetWindowPos(w, nullptr, 0, 0, physical(size.width, scale), physical(size.height, scale),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return std::unexpected(last_error_text("SetWindowPos"));
    }
    return {};
  });
}

// Does not resize the window now; the limit applies when Windows next sends WM_GETMINMAXINFO. An
// empty size removes it.
std::expected<void, std::string> Win32MainWindow::set_min_size(std::optional<LogicalSize> size) {
  return on_window(impl_, [this, size](HWND) -> std::expected<void, std::string> {
    impl_->min_size = size;
    return {};
  });
}

std::expected<void, std::string> Win32MainWindow::set_position(PhysicalPosition position) {
  return on_window(impl_, [position](HWND w) -> std::expected<void, std::string> {
    if (!SetWindowPos(w, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return std::unexpected(last_error_text("SetWindowPos"));
    }
    return {};
  });
}

void Win32MainWindow::toggle_maximize() {
  (void)on_window(impl_, [](HWND w) -> std::expected<void, std::string> {
    ShowWindow(w, IsZoomed(w) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  });
}

void Win32MainWindow::start_dragging() {
  // The move runs a loop of its own until the button is released: after
  // the page's call has been answered.
  post_to_main([impl = impl_] {
    // The window may have been destroyed between queueing and running.
    if (impl->window == nullptr) return;
    // Whichever window received the button press may hold the mouse capture. It is released so
    // that the move loop gets the mouse; the message then poses as a press on a title bar, which
    // works without a visible one.
    ReleaseCapture();
    SendMessageW(impl->window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  });
}

// Takes the same path as WM_CLOSE: the callback is asked, and the window is not closed here. Being
// queued, it runs after the caller has returned.
void Win32MainWindow::request_close() {
  post_to_main([impl = impl_] {
    if (impl->window != nullptr && impl->options.on_close_requested) impl->options.on_close_requested();
  });
}

// Empty when there is no web view.
std::string Win32MainWindow::page_url() {
  return run_on_main([this] { return impl_->webview ? impl_->webview->page_url() : std::string(); });
}

// Reads the field without a hop, so call it on the main thread, where window is written.
HWND Win32MainWindow::handle() const { return impl_->window; }

// Null for an empty owner and for a Window of another class, as dynamic_cast gives null in both
// cases.
HWND owner_handle(const std::shared_ptr<Window>& owner) {
  const auto* window = dynamic_cast<const Win32MainWindow*>(owner.get());
  return window != nullptr ? window->handle() : nullptr;
}

}  // namespace tvq::platform::win32

namespace tvq::platform {

// Supplies the real web view factory and widens the result to the interface type. Like
// Win32MainWindow::create, it belongs on the main thread.
std::expected<std::shared_ptr<MainWindow>, std::string> create_main_window(const WindowConfig& config,
                                                                           WebViewOptions options) {
  auto window = win32::Win32MainWindow::create(config, std::move(options), win32::create_hosted_webview);
  if (!window) return std::unexpected(window.error());
  return std::shared_ptr<MainWindow>(std::move(*window));
}

}  // namespace tvq::platform
