// The main window's web view: WebView2, found and started by our own loader.
// Everything here runs on the main (UI) thread, whose message loop delivers
// the runtime's callbacks. The page is served from the program's own origin
// through the resource-request event, fenced in by the navigation and
// new-window events, and talks to the shell through web messages.

#include "platform/win32/webview_host.h"

#include <shlwapi.h>
#include <wrl/client.h>

#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "platform/known_folders.h"
#include "platform/main_loop.h"
#include "platform/win32/com_object.h"
#include "platform/win32/utf16.h"
#include "platform/win32/webview2.h"
#include "platform/win32/webview2_loader.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using namespace wv2;

constexpr std::string_view log_target = log::window_library_target;
// Given while the view pointer is still null, that is, until controller_created has stored it.
constexpr std::string_view not_ready = "the web view is not ready yet";

// The cast to unsigned matters for the hex form: a failed HRESULT is negative, and error 2 wrapped
// as an HRESULT should read 0x80070002.
std::string hresult_text(HRESULT hr) {
  return fmt::format("{} (HRESULT 0x{:08X})", error_text(static_cast<DWORD>(hr)), static_cast<std::uint32_t>(hr));
}

std::string call_failed(std::string_view call, HRESULT hr) { return fmt::format("{}: {}", call, hresult_text(hr)); }

// A string the runtime allocated; freed here.
struct RuntimeText {
  // Meant to be filled once, by passing its address to a getter. A second getter on the same
  // object would overwrite the pointer and leak the first string.
  LPWSTR text = nullptr;
  RuntimeText() = default;
  // Two copies would free the same string twice.
  RuntimeText(const RuntimeText&) = delete;
  RuntimeText& operator=(const RuntimeText&) = delete;
  ~RuntimeText() { CoTaskMemFree(text); }
  // A getter that failed leaves null, which reads as empty, so callers can skip checking the
  // HRESULT where an empty text is refused anyway.
  std::string utf8() const { return text == nullptr ? std::string() : to_utf8(text).value_or(std::string()); }
};

// Text that cannot be converted becomes empty instead of an error.
std::wstring wide(std::string_view text) { return to_utf16(text).value_or(std::wstring()); }

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "";
  }
}

// "Name: value" lines as the runtime takes them.
std::string header_lines(const WebResponse& response) {
  // Each entry ends in CRLF, so {"Cache-Control", "no-store"} becomes "Cache-Control:
  // no-store\r\n". A header that fails the check below is dropped whole and the others are still
  // sent.
  std::string out;
  if (!response.content_type.empty()) out += fmt::format("Content-Type: {}\r\n", response.content_type);
  for (const auto& [name, value] : response.headers) {
    // A line break inside would forge another header.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    out += fmt::format("{}: {}\r\n", name, value);
  }
  return out;
}

// The path of a URL of our origin ("/index.html"); none for another origin.
std::optional<std::string> own_path(std::string_view url, std::string_view origin) {
  // For an origin O, O + "/a.js?v=1" gives "/a.js", while O alone and O + "?q" both give "/". The
  // comparison is case-sensitive and the path is not percent-decoded.
  if (!url.starts_with(origin)) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  // A matching prefix is not enough: a longer host name or port can begin with the same
  // characters, so the origin must end exactly here.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

// The frame's resize border: left uncovered so that the parent's hit test
// answers there (the web view's window belongs to the runtime's process).
RECT inset_for_resizing(HWND parent, RECT client) {
  // Applies only to a resizable window without a full caption that is not maximised; the others
  // get the whole client area. WS_CAPTION consists of two style bits, hence the comparison with
  // the full mask instead of a test for nonzero.
  const LONG style = GetWindowLongW(parent, GWL_STYLE);
  if ((style & WS_THICKFRAME) == 0 || (style & WS_CAPTION) == WS_CAPTION || IsZoomed(parent)) return client;
  const UINT dpi = GetDpiForWindow(parent);
  const int border = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  // With a border of 8, a client area of 800 by 600 becomes 8, 8, 792, 592.
  RECT inset{client.left + border, client.top + border, client.right - border, client.bottom - border};
  // A window too small for the border keeps its whole area: at a width of 16 and a border of 8,
  // left and right would both be 8.
  if (inset.right <= inset.left || inset.bottom <= inset.top) return client;
  return inset;
}

// What the host and the runtime's callbacks share. The host is the lasting owner; callbacks hold
// weak pointers and lock them per call, so an event arriving after the host is gone finds nothing
// to act on.
struct State {
  HWND parent = nullptr;
  // Borrowed from the caller of create_hosted_webview, so it must outlive the host.
  WebViewOptions* options = nullptr;
  WebViewReady ready;
  std::string origin;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // The page asked for before the gate passed; a later request replaces an earlier one.
  std::optional<std::string> pending_url;
  // The full client area, before any inset. It is kept up to date while the controller is still
  // being built, so the first bounds are current.
  RECT client{};
  std::set<UINT64> own_navigations;  // allowed ones, whose completion is a page load
  // Set by the first outcome, so that ready cannot run twice.
  bool settled = false;
  bool hardened = false;  // nothing of the page loads before the safety gate passed
};

// The one way to report the outcome of the asynchronous start. The flag is set before ready runs,
// so a nested or later call does nothing.
void settle(State& state, std::expected<void, std::string> result) {
  if (state.settled) return;
  state.settled = true;
  if (!result) TVQ_ERROR(log_target, "web view not built: {}", result.error());
  if (state.ready) state.ready(std::move(result));
}

std::string runtime_failed(std::string_view step, HRESULT hr) {
  return fmt::format("the Microsoft WebView2 runtime failed to {}: {}", step, hresult_text(hr));
}

// Answers a request under our origin from the program's serve callback. If the request or its
// address cannot be read, it returns without setting a response.
void serve(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  RuntimeText uri;
  if (FAILED(args->get_Request(&request)) || request == nullptr || FAILED(request->get_Uri(&uri.text))) return;
  const auto path = own_path(uri.utf8(), state.origin);
  WebResponse answer;
  // An address outside our origin, or a program without a serve callback, gets a 404 with no
  // content of ours.
  if (path && state.options->serve) {
    answer = state.options->serve(*path);
  } else {
    answer.status = 404;
  }
  ComPtr<IStream> body;
  // The stream copies the bytes, so answer may go out of scope afterwards. Attach takes over the
  // reference the function returned; an ordinary assignment would add a second one and leak the
  // stream.
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  // Responses can only be made by the environment, which is why State keeps it after the
  // controller exists. The converted strings are temporaries that last until this call returns.
  const HRESULT created = state.environment->CreateWebResourceResponse(
      body.Get(), answer.status, wide(reason_phrase(answer.status)).c_str(), wide(header_lines(answer)).c_str(),
      &response);
  if (FAILED(created) || response == nullptr) {
    TVQ_ERROR(log_target, "web view resource not answered path={}: {}", path.value_or("<foreign>"),
              hresult_text(created));
    return;
  }
  args->put_Response(response.Get());
}

void on_message(State& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
  RuntimeText source;
  // If this fails, the source stays null and reads as empty, which the origin check below then
  // refuses.
  args->get_Source(&source.text);
  // Our own commands run unchecked: a page of another origin gets nothing.
  if (!own_path(source.utf8(), state.origin)) {
    TVQ_WARN(log_target, "refused a page message from another origin");
    return;
  }
  RuntimeText text;
  std::string message;
  // A message that is not a string leaves the text empty, and the handler is still called with it.
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text.text))) message = text.utf8();
  // The reply keeps its own reference to the view, so it can be used after this function has
  // returned, even if State is gone by then.
  ComPtr<ICoreWebView2> view = state.view;
  auto reply = [view](std::string json) {
    // WebView2 objects belong to the thread that created them, so the answer goes through the main
    // loop. It is passed on as it is and has to be valid JSON already.
    post_to_main([view, json = std::move(json)] { view->PostWebMessageAsJson(wide(json).c_str()); });
  };
  // The page is answered even without a handler, so that it is not left waiting.
  if (!state.options->on_message) return reply("{\"err\":\"no command handler\"}");
  state.options->on_message(std::move(message), std::move(reply));
}

// A file: URL as a local path, handed to the program as a drop.
bool dropped_file(State& state, LPCWSTR uri) {
  // False means "not a file", and the normal navigation rule decides. True tells the caller to
  // cancel, whether or not the program got the path. The scheme is compared without regard to
  // case.
  if (uri == nullptr || _wcsnicmp(uri, L"file:", 5) != 0) return false;
  std::wstring path(MAX_PATH * 4, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (FAILED(PathCreateFromUrlW(uri, path.data(), &length, 0))) return true;  // refused all the same
  // On success length holds the characters written without the terminator, so this trims the
  // buffer of 1040 characters to the path itself.
  path.resize(length);
  auto text = to_utf8(path);
  // A path that has no UTF-8 form is not reported to the program, but the navigation is refused
  // all the same.
  if (text && state.options->on_files_dropped) state.options->on_files_dropped({std::move(*text)});
  return true;
}

template <class Handler, class Add, class F>
HRESULT subscribe(Add add, F invoke) {
  // The token would be needed to remove a handler singly, which is not done here, so it is
  // discarded.
  Token token{};
  Handler* handler = make_callback<Handler>(std::move(invoke));
  const HRESULT hr = add(handler, &token);
  // Gives up the reference from make_callback. After a successful add the view holds its own;
  // after a failed one this frees the handler.
  handler->Release();
  return hr;
}

std::expected<void, std::string> attach_events(const std::shared_ptr<State>& shared) {
  // A strong pointer here would form a ring: State holds the view, the view holds the handlers,
  // and the handlers would hold State.
  std::weak_ptr<State> weak = shared;
  // A plain pointer is enough, since the lambdas capturing it run inside subscribe before this
  // function returns; the handlers that stay behind do not capture it.
  ICoreWebView2* view = shared->view.Get();
  const auto check = [](HRESULT hr, std::string_view call) -> std::expected<void, std::string> {
    if (FAILED(hr)) return std::unexpected(call_failed(call, hr));
    return {};
  };
  // Building the list runs all the steps in order, so a failed one does not stop those after it.
  // The loop at the end then reports the first failure.
  auto steps = {
      check(subscribe<ICoreWebView2NavigationStartingEventHandler>(
                [view](auto* h, Token* t) { return view->add_NavigationStarting(h, t); },
                [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                  auto state = weak.lock();
                  if (!state) return S_OK;
                  RuntimeText uri;
                  args->get_Uri(&uri.text);
                  UINT64 id = 0;
                  args->get_NavigationId(&id);
                  BOOL user = FALSE;
                  // Tells a drop from a file address that the program or a script navigates to;
                  // only a user's action is treated as a drop.
                  args->get_IsUserInitiated(&user);
                  // A file dropped on the page, which does not take drops
                  // itself, is opened as a page by the runtime: that opening
                  // is refused and the file handed to the program instead.
                  if (user != FALSE && dropped_file(*state, uri.text)) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                  }
                  // Without an allow_navigation callback every navigation that gets here is
                  // cancelled.
                  if (!state->options->allow_navigation || !state->options->allow_navigation(uri.utf8())) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                  }
                  // Pairs this start with its completion. If 7 is allowed and 8 refused, only 7 is
                  // stored; when both complete, erase finds 7 and reports the load, and finds
                  // nothing for 8.
                  state->own_navigations.insert(id);
                  if (state->options->on_page_load) state->options->on_page_load(false);
                  return S_OK;
                }),
            "add_NavigationStarting"),
      check(subscribe<ICoreWebView2NavigationCompletedEventHandler>(
                [view](auto* h, Token* t) { return view->add_NavigationCompleted(h, t); },
                [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                  auto state = weak.lock();
                  if (!state) return S_OK;
                  UINT64 id = 0;
                  args->get_NavigationId(&id);
                  // A refused navigation ends too; it loaded nothing.
                  if (state->own_navigations.erase(id) == 0) return S_OK;
                  // Also reached when an allowed navigation ended in an error: this tells the
                  // program that loading is over, not that it succeeded.
                  if (state->options->on_page_load) state->options->on_page_load(true);
                  return S_OK;
                }),
            "add_NavigationCompleted"),
      check(subscribe<ICoreWebView2NewWindowRequestedEventHandler>(
                [view](auto* h, Token* t) { return view->add_NewWindowRequested(h, t); },
                [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                  // Handled without a window: nothing opens.
                  args->put_Handled(TRUE);
                  // Locked only after the request was marked as handled, so no window opens even
                  // when the host is already gone.
                  auto state = weak.lock();
                  RuntimeText uri;
                  args->get_Uri(&uri.text);
                  if (state && state->options->on_new_window) state->options->on_new_window(uri.utf8());
                  return S_OK;
                }),
            "add_NewWindowRequested"),
      check(subscribe<ICoreWebView2WebMessageReceivedEventHandler>(
                [view](auto* h, Token* t) { return view->add_WebMessageReceived(h, t); },
                [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                  if (auto state = weak.lock()) on_message(*state, args);
                  return S_OK;
                }),
            "add_WebMessageReceived"),
      check(view->AddWebResourceRequestedFilter(wide(shared->origin + "/*").c_str(),
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            "AddWebResourceRequestedFilter"),
      check(subscribe<ICoreWebView2WebResourceRequestedEventHandler>(
                [view](auto* h, Token* t) { return view->add_WebResourceRequested(h, t); },
                [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                  // The filter added just above limits these events to addresses under our origin.
                  if (auto state = weak.lock()) serve(*state, args);
                  return S_OK;
                }),
            "add_WebResourceRequested"),
      check(subscribe<ICoreWebView2ProcessFailedEventHandler>(
                [view](auto* h, Token* t) { return view->add_ProcessFailed(h, t); },
                [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                  args->get_ProcessFailedKind(&kind);
                  // Logged before State is locked, so a failure is recorded for each kind of
                  // process and also after the host is gone.
                  TVQ_ERROR(log_target, "web view process failed kind={}", static_cast<int>(kind));
                  // The browser or the page's renderer gone: the page is gone.
                  // Other helpers (GPU, utility, a subframe) come back alone.
                  const bool page_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                                         kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
                  auto state = weak.lock();
                  if (page_gone && state && state->options->on_page_process_failed) {
                    state->options->on_page_process_failed();
                  }
                  return S_OK;
                }),
            "add_ProcessFailed"),
  };
  // Steps are checked in the order they were written, so the error names the earliest call that
  // failed.
  for (const auto& step : steps) {
    if (!step) return step;
  }
  return {};
}

// Settings that hold whatever the gate finds: no status bar, no zoom keys,
// no host objects, developer tools only where the build allows them.
void configure(State& state) {
  // Best effort, unlike harden: without a settings object the defaults stay, and the results of
  // the setters are not checked.
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(state.view->get_Settings(&settings)) || settings == nullptr) return;
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_AreDevToolsEnabled(state.options->developer_extras ? TRUE : FALSE);
  if (!state.options->user_agent.empty()) {
    // The user agent sits on a later settings interface. A runtime that lacks it keeps its own
    // user agent, and the start goes on.
    ComPtr<ICoreWebView2Settings2> settings2;
    if (SUCCEEDED(settings->QueryInterface(ICoreWebView2Settings2::iid,
                                           reinterpret_cast<void**>(settings2.ReleaseAndGetAddressOf()))) &&
        settings2 != nullptr) {
      settings2->put_UserAgent(wide(state.options->user_agent).c_str());
    }
  }
}

// Last step of the start. Events are attached before ready is told, so a page loaded in response
// already meets the navigation rules and the resource handler. Failures go to settle, and the
// runtime gets S_OK in either case.
HRESULT controller_created(const std::shared_ptr<State>& state, HRESULT error, ICoreWebView2Controller* controller) {
  if (FAILED(error) || controller == nullptr) {
    // A success code with a null controller is still a failure; E_POINTER stands in so that the
    // message does not quote a success.
    settle(*state, std::unexpected(runtime_failed("create its web view", FAILED(error) ? error : E_POINTER)));
    return S_OK;
  }
  // Takes a reference of our own. From here on the host's sizing, visibility and focus calls reach
  // the controller instead of being skipped.
  state->controller = controller;
  if (const HRESULT hr = controller->get_CoreWebView2(&state->view); FAILED(hr) || state->view == nullptr) {
    settle(*state, std::unexpected(runtime_failed("hand over its web view", FAILED(hr) ? hr : E_POINTER)));
    return S_OK;
  }
  if (auto attached = attach_events(state); !attached) {
    settle(*state, std::unexpected(fmt::format("the Microsoft WebView2 runtime failed: {}", attached.error())));
    return S_OK;
  }
  configure(*state);
  // Uses the client area as last recorded, so a resize during the start is not lost.
  controller->put_Bounds(inset_for_resizing(state->parent, state->client));
  controller->put_IsVisible(TRUE);
  // The page itself waits for the safety gate (harden).
  settle(*state, {});
  return S_OK;
}

// Second step of the start, run when the environment arrives. It stores the environment, which
// serve needs later, and asks for the controller, whose arrival leads to controller_created.
HRESULT environment_created(const std::shared_ptr<State>& state, HRESULT error, ICoreWebView2Environment* created) {
  if (FAILED(error) || created == nullptr) {
    settle(*state, std::unexpected(runtime_failed("create its environment", FAILED(error) ? error : E_POINTER)));
    return S_OK;
  }
  if (const HRESULT hr = created->QueryInterface(
          ICoreWebView2Environment::iid, reinterpret_cast<void**>(state->environment.ReleaseAndGetAddressOf()));
      FAILED(hr) || state->environment == nullptr) {
    settle(*state, std::unexpected(runtime_failed("create its environment", FAILED(hr) ? hr : E_POINTER)));
    return S_OK;
  }
  // The host may be destroyed while the controller is being built; the late answer then finds no
  // State and is ignored.
  std::weak_ptr<State> weak = state;
  auto* handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        auto state = weak.lock();
        return state ? controller_created(state, hr, controller) : S_OK;
      });
  const HRESULT started = state->environment->CreateCoreWebView2Controller(state->parent, handler);
  handler->Release();
  // Covers a request that was refused outright. If the callback did report something as well,
  // settle keeps only the first outcome.
  if (FAILED(started)) settle(*state, std::unexpected(runtime_failed("create its web view", started)));
  return S_OK;
}

// Returned to the window before the runtime has finished starting, so its methods must cope with a
// missing view or controller: scripts and the gate answer with an error, sizing is recorded, and
// the other controller calls are skipped.
class WebView2Host final : public HostedWebView {
 public:
  explicit WebView2Host(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~WebView2Host() override {
    // Close breaks the cycles between the runtime and our handlers.
    if (state_->controller) state_->controller->Close();
  }

  void load(const std::string& url) override {
    // Only harden sets this flag, and only after using the view, so past this check the view is
    // known to exist.
    if (!state_->hardened) {
      state_->pending_url = url;
      return;
    }
    state_->view->Navigate(wide(url).c_str());
  }

  // With no completion handler, success means only that the runtime accepted the script, not that
  // it ran without an error.
  std::expected<void, std::string> evaluate_script(const std::string& script) override {
    if (!state_->view) return std::unexpected(std::string(not_ready));
    if (const HRESULT hr = state_->view->ExecuteScript(wide(script).c_str(), nullptr); FAILED(hr)) {
      return std::unexpected(call_failed("ExecuteScript", hr));
    }
    return {};
  }

  void evaluate_script(const std::string& script, ScriptDone done) override {
    if (!state_->view) return done(std::unexpected(std::string(not_ready)));
    // Shared because the completion handler and the code after the call each hold a copy of
    // finish, and both must see whether done was already used.
    auto shared_done = std::make_shared<ScriptDone>(std::move(done));
    // Answered once: by the runtime's verdict, or here when it took nothing.
    const auto finish = [shared_done](HRESULT hr) {
      // Emptied before the call, so a second finish, or one made from within done, finds nothing
      // to run.
      auto done = std::exchange(*shared_done, nullptr);
      if (!done) return;
      if (FAILED(hr)) return done(std::unexpected(call_failed("ExecuteScript", hr)));
      done({});
    };
    // Only the status is passed on; the script's result text is ignored.
    auto* handler = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>([finish](HRESULT hr, LPCWSTR) -> HRESULT {
      finish(hr);
      return S_OK;
    });
    const HRESULT hr = state_->view->ExecuteScript(wide(script).c_str(), handler);
    handler->Release();
    // A call that failed may not invoke the handler, so done is answered here. If the handler did
    // run, this second finish does nothing.
    if (FAILED(hr)) finish(hr);
  }

  // The safety gate: browser accelerator keys off, read back.
  std::expected<void, std::string> harden() override {
    // Each early return leaves hardened false, so pages stay held back and the gate can be tried
    // again.
    if (!state_->view) return std::unexpected(std::string(not_ready));
    ComPtr<ICoreWebView2Settings> settings;
    if (const HRESULT hr = state_->view->get_Settings(&settings); FAILED(hr) || settings == nullptr) {
      return std::unexpected(call_failed("get_Settings", FAILED(hr) ? hr : E_POINTER));
    }
    ComPtr<ICoreWebView2Settings3> settings3;
    const HRESULT asked = settings->QueryInterface(ICoreWebView2Settings3::iid,
                                                   reinterpret_cast<void**>(settings3.ReleaseAndGetAddressOf()));
    // A runtime without this interface fails the gate, because the keys could not be switched off.
    // Compare configure, where a missing interface is tolerated.
    if (FAILED(asked) || settings3 == nullptr) {
      return std::unexpected(call_failed("ICoreWebView2Settings3", FAILED(asked) ? asked : E_POINTER));
    }
    if (const HRESULT hr = settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE); FAILED(hr)) {
      return std::unexpected(call_failed("put_AreBrowserAcceleratorKeysEnabled", hr));
    }
    // Starts as TRUE so that a getter that succeeds without writing a value still fails the gate.
    BOOL enabled = TRUE;
    if (const HRESULT hr = settings3->get_AreBrowserAcceleratorKeysEnabled(&enabled); FAILED(hr)) {
      return std::unexpected(call_failed("get_AreBrowserAcceleratorKeysEnabled", hr));
    }
    if (enabled != FALSE) return std::unexpected(std::string("browser accelerator keys are still enabled"));
    // Must come before the call to load, which would otherwise store the address again instead of
    // navigating.
    state_->hardened = true;
    // The stored address is cleared as it is taken, so calling harden again does not load the page
    // a second time.
    if (state_->pending_url) load(*std::exchange(state_->pending_url, std::nullopt));
    return {};
  }

  // Empty both before the view exists and when the runtime cannot name the page, so callers cannot
  // tell these apart.
  std::string page_url() override {
    if (!state_->view) return {};
    RuntimeText source;
    if (FAILED(state_->view->get_Source(&source.text))) return {};
    return source.utf8();
  }

  void set_bounds(const RECT& client) override {
    // Recorded even without a controller; controller_created applies the latest value.
    state_->client = client;
    if (state_->controller) state_->controller->put_Bounds(inset_for_resizing(state_->parent, client));
  }

  void set_visible(bool visible) override {
    if (state_->controller) state_->controller->put_IsVisible(visible ? TRUE : FALSE);
  }

  void parent_moved() override {
    if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
  }

  void take_focus() override {
    if (state_->controller) state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  std::shared_ptr<State> state_;
};

// This is the default location only: the loader lets its environment variable replace it. A failed
// folder lookup stops the start before the runtime is loaded.
std::expected<std::filesystem::path, std::string> user_data_folder() {
  auto local = local_app_data_folder();
  if (!local) return std::unexpected(local.error());
  return *local / std::string(app_identifier) / "EBWebView";
}

}  // namespace

// Finds the runtime and the data folder first, so the common failures are returned at once. On
// success the host is returned while creation is still running, and ready follows from the message
// loop. On an error return, State and the ready callback are destroyed together.
std::expected<std::unique_ptr<HostedWebView>, std::string> create_hosted_webview(HWND parent, WebViewOptions& options,
                                                                                WebViewReady ready) {
  auto runtime = find_webview2_runtime(system_runtime_search());
  if (!runtime) {
    return std::unexpected(fmt::format("the Microsoft WebView2 runtime is missing: {} ({})", runtime.error().text,
                                       hresult_text(runtime.error().code)));
  }
  auto folder = user_data_folder();
  if (!folder) return std::unexpected(folder.error());
  TVQ_INFO(log_target, "starting the WebView2 runtime version={} fixed_version={}", runtime->version,
           runtime->fixed_version);

  auto state = std::make_shared<State>();
  state->parent = parent;
  // Only the address is kept, so later changes to the options are seen by the callbacks.
  state->options = &options;
  state->ready = std::move(ready);
  state->origin = options.origin;
  GetClientRect(parent, &state->client);
  // Weak here too: the pending start does not keep State alive, so destroying the host early
  // abandons it.
  std::weak_ptr<State> weak = state;
  auto* handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak](HRESULT error, ICoreWebView2Environment* environment) -> HRESULT {
        auto state = weak.lock();
        return state ? environment_created(state, error, environment) : S_OK;
      });
  auto started = start_webview2_environment(*runtime, *folder, handler);
  // Our reference goes in both cases; a creation under way relies on the runtime's own reference
  // to the handler.
  handler->Release();
  if (!started) {
    return std::unexpected(fmt::format("the Microsoft WebView2 runtime failed to start: {} ({})",
                                       started.error().text, hresult_text(started.error().code)));
  }
  // Ownership of State passes to the host here; until this line the local pointer keeps it alive
  // for a callback.
  return std::make_unique<WebView2Host>(std::move(state));
}

}  // namespace tvq::platform::win32
