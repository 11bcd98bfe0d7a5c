// A stand-in WebView2 runtime for the tests under Wine (never installed with
// the program): EmbeddedBrowserWebView.dll with the environment-creation
// export, implementing from our own declarations the interfaces the shell
// calls, and acting as the page. The page loads index.html and its scripts
// through the resource-request event, waits for the readiness token, posts
// frontend_ready with it and a few commands (one refused by the access
// table, one from another origin), tries to navigate away and to open a new
// window, and confirms a quit when the shell asks. Everything it sees goes
// to the record file named by TVQ_STAND_IN_RECORD, one line each; bodies
// go to files beside it. TVQ_STAND_IN_MODE picks a failure:
// "fail-environment", "fail-controller", "no-settings3", "renderer-fails",
// "hold-controller".

#include <windows.h>

#include <wrl/client.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/webview2.h"

namespace {

using Microsoft::WRL::ComPtr;
using namespace tvq::platform::win32;
using namespace tvq::platform::win32::wv2;

// Plays browser and page inside the shell's process. The exported function hands out an
// Environment, which makes a Controller, which owns the WebView where the shell registers its
// handlers. Work goes through the tasks queue and a message-only window, so callbacks arrive from
// the message loop after the shell's call has returned. Navigate fetches the page through the
// shell's resource handler; a readiness script then starts a chain of numbered commands in which
// certain replies trigger the next step. Each stage appends to the record file, whose line order
// is the order of events.
constexpr std::string_view own_origin = "http://tessarin.localhost";

// An unset variable reads as an empty string, so without TVQ_STAND_IN_MODE no failure mode matches
// and the normal run takes place.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The first call measures and the second converts. Passing the length explicitly keeps a
// terminating null out of the result, and the early return is needed because the API treats a
// length of zero as an error.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Strings handed out through COM are allocated with CoTaskMemAlloc, and the caller frees them with
// CoTaskMemFree. Memory from new or from a std::wstring would break that contract.
HRESULT give(std::string_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring wide = widen(text);
  // The extra character is for the terminating null, which wide.size() doesn't count.
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.begin(), wide.end(), copy);
  copy[wide.size()] = L'\0';
  *out = copy;
  return S_OK;
}

// The file is opened, appended to and closed for every line, so a test in another process can read
// the record while the program is still running, and lines already written survive if the process
// dies.
void record(const std::string& line) {
  std::ofstream out(env("TVQ_STAND_IN_RECORD"), std::ios::app | std::ios::binary);
  out << line << '\n';
}

bool mode(std::string_view wanted) { return env("TVQ_STAND_IN_MODE") == wanted; }

// Work for the UI thread, run from its message loop as the runtime's would.
std::deque<std::function<void()>> tasks;
// Created by the first call of the exported function, on that caller's thread. Messages for a
// window are dispatched on the thread that made it, which is what keeps tasks on the UI thread.
HWND task_window = nullptr;
constexpr UINT run_tasks = WM_APP + 17;
constexpr UINT run_held = WM_APP + 18;
// "hold-controller": the controller waits until the test sets the event
// named by TVQ_STAND_IN_HOLD.
std::function<void()> held;

// Both messages carry no data: they just say that held or tasks has something to run.
LRESULT CALLBACK task_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_held) {
    // held is emptied before its function runs, so a second run_held message finds nothing and the
    // controller can't be created twice.
    if (held) std::exchange(held, nullptr)();
    return 0;
  }
  if (message == run_tasks) {
    // Runs until the queue is empty, including tasks queued by the tasks themselves. Their own
    // run_tasks messages then find an empty queue and do nothing.
    while (!tasks.empty()) {
      // The task leaves the queue before it is called, since it may queue more work or pump
      // messages and come back into this function.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Call this on the UI thread: the deque has no lock. Tasks run in the order they were queued.
void later(std::function<void()> task) {
  tasks.push_back(std::move(task));
  PostMessageW(task_window, run_tasks, 0, 0);
}

// Fills in interface methods that do nothing but answer E_NOTIMPL. The macros listing the settings
// methods take it as their argument, so it must accept a name and a parenthesised parameter list.
#define TVQ_NOT_USED(name, parameters) \
  HRESULT STDMETHODCALLTYPE name parameters override { return E_NOTIMPL; }

class Settings final : public ComObject<Settings, ICoreWebView2Settings3> {
 public:
  // Refusing just the third interface leaves the older settings interfaces available, so the shell
  // can be seen coping without the accelerator key switch.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // An older runtime: no third settings interface.
    if (mode("no-settings3") && (IsEqualIID(riid, ICoreWebView2Settings3::iid))) {
      *out = nullptr;
      // COM requires the out pointer to be null when the interface is refused; the line above sees
      // to that.
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, out);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
  TVQ_WV2_SETTINGS(TVQ_NOT_USED)
  TVQ_WV2_SETTINGS2(TVQ_NOT_USED)
#pragma GCC diagnostic pop
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) override {
    *enabled = accelerators_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) override {
    accelerators_ = enabled;
    // Recorded on every call, even when the value doesn't change, so the record shows what the
    // shell asked for.
    record(std::string("accelerator keys ") + (enabled ? "on" : "off"));
    return S_OK;
  }

 private:
  BOOL accelerators_ = TRUE;
};

// What the shell returns for one resource. The getters and setters follow COM, while headers() and
// body() are for fetch, which uses the concrete class.
class Response final : public ComObject<Response, ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string headers) : content_(content), status_(status), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = content_.Get();
    // The caller receives its own reference and must release it. A response without a body gives a
    // null stream and still S_OK.
    if (*content != nullptr) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
  const std::string& headers() const { return headers_; }
  // Copies the whole stream into a string; a response without a stream gives an empty one.
  std::string body() const {
    std::string out;
    if (!content_) return out;
    LARGE_INTEGER start{};
    // The stream's position is shared with whoever wrote it and may stand at the end, so reading
    // starts with a rewind.
    content_->Seek(start, STREAM_SEEK_SET, nullptr);
    // A body larger than the buffer takes several reads: 150000 bytes arrive as 65536, 65536 and
    // 18928, and a read of 0 bytes ends the loop.
    char buffer[65536];
    ULONG read = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
    return out;
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::string headers_;
};

// A plain GET without body; asking for its headers gives E_NOTIMPL, so the shell's handler has to
// work from the URI and the method.
class Request final : public ComObject<Request, ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give("GET", method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

 private:
  std::string uri_;
};

// Carries one request to the shell's handler and its response back. fetch makes a new one for each
// resource.
class ResourceArgs final : public ComObject<ResourceArgs, ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : request_(new Request(std::move(uri))) {
    request_->Release();  // the ComPtr holds the one reference
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.Get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_.Get();
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Assigning to the ComPtr takes a reference, so the response stays valid after the handler
    // releases its own.
    response_ = response;
    return S_OK;
  }
  // With no deferral available, the handler has to put its response before Invoke returns; fetch
  // looks for it right after.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  // Scripts and styles are reported as documents too, so the shell can't tell them apart by
  // context here.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Borrowed pointer, valid as long as these arguments live; null when the handler put no
  // response.
  ICoreWebView2WebResourceResponse* response() const { return response_.Get(); }

 private:
  ComPtr<Request> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// Asks the shell whether a navigation may go ahead. cancel_ starts as FALSE, so a navigation
// passes unless the handler cancels it.
class StartingArgs final : public ComObject<StartingArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string uri, UINT64 id, bool user) : uri_(std::move(uri)), id_(id), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  UINT64 id_;
  bool user_;
  BOOL cancel_ = FALSE;
};

// Ends the navigation with the same id as its StartingArgs, so the shell can pair the two events.
class CompletedArgs final : public ComObject<CompletedArgs, ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(UINT64 id, bool success) : id_(id), success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_;
    return S_OK;
  }
  // The one failure navigate reports is a refusal by the shell, hence the cancelled status.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool success_;
};

// The source is whatever the sender passes in, which lets the page post a message that appears to
// come from another origin.
class MessageArgs final : public ComObject<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  // The message can be read as a string only, so a shell that asked for the JSON form would get
  // E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return give(text_, text); }

 private:
  std::string source_, text_;
};

// Remembers what the shell did with a request for a new window, so the page can record the outcome
// afterwards.
class NewWindowArgs final : public ComObject<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    opened_ = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  // Both conditions are needed: an unhandled request would let a real runtime open its own popup,
  // and a handled one with a window supplied would open there.
  bool opens_nothing() const { return handled_ != FALSE && !opened_; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
  bool opened_ = false;
};

class FailedArgs final : public ComObject<FailedArgs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    return S_OK;
  }
};

// The web view and the page in it.
class WebView final : public ComObject<WebView, ICoreWebView2> {
 public:
  // Attach takes over the reference that new created; plain assignment would add a second one and
  // leak the object.
  WebView() { settings_.Attach(new Settings()); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = settings_.Get();
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // The address is copied into the task because the caller's buffer need not outlive this call.
    // Navigations started by the shell are marked as not made by the user.
    later([this, target = narrow(uri)] { navigate(target, false); });
    return S_OK;
  }
  TVQ_NOT_USED(NavigateToString, (LPCWSTR htmlContent))
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, Token* token) override {
    // There is one slot per event, so registering again replaces the earlier handler.
    starting_ = handler;
    return keep(token);
  }
  TVQ_NOT_USED(remove_NavigationStarting, (Token token))
  TVQ_NOT_USED(add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_ContentLoading, (Token token))
  TVQ_NOT_USED(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_SourceChanged, (Token token))
  TVQ_NOT_USED(add_HistoryChanged, (ICoreWebView2HistoryChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_HistoryChanged, (Token token))
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler, Token* token) override {
    completed_ = handler;
    return keep(token);
  }
  TVQ_NOT_USED(remove_NavigationCompleted, (Token token))
  TVQ_NOT_USED(add_FrameNavigationStarting, (ICoreWebView2NavigationStartingEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_FrameNavigationStarting, (Token token))
  TVQ_NOT_USED(add_FrameNavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_FrameNavigationCompleted, (Token token))
  TVQ_NOT_USED(add_ScriptDialogOpening, (ICoreWebView2ScriptDialogOpeningEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_ScriptDialogOpening, (Token token))
  TVQ_NOT_USED(add_PermissionRequested, (ICoreWebView2PermissionRequestedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_PermissionRequested, (Token token))
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, Token* token) override {
    failed_ = handler;
    return keep(token);
  }
  TVQ_NOT_USED(remove_ProcessFailed, (Token token))
  TVQ_NOT_USED(AddScriptToExecuteOnDocumentCreated,
               (LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler * handler))
  TVQ_NOT_USED(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR id))
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    const std::string text = narrow(script);
    // The ComPtr keeps the completion handler alive until the queued task has run.
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done = handler;
    later([this, text, done] {
      // The text is searched for known calls, not executed, and the handler is then told S_OK with
      // a JSON null whatever the script was.
      run_script(text);
      if (done) done->Invoke(S_OK, L"null");
    });
    return S_OK;
  }
  TVQ_NOT_USED(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream * imageStream,
                                ICoreWebView2CapturePreviewCompletedHandler * handler))
  TVQ_NOT_USED(Reload, ())
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    const std::string text = narrow(json);
    // The reply is handled in a later task, so on_reply doesn't run inside the shell's own message
    // handler.
    later([this, text] { on_reply(text); });
    return S_OK;
  }
  TVQ_NOT_USED(PostWebMessageAsString, (LPCWSTR webMessageAsString))
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, Token* token) override {
    messages_ = handler;
    return keep(token);
  }
  TVQ_NOT_USED(remove_WebMessageReceived, (Token token))
  TVQ_NOT_USED(CallDevToolsProtocolMethod, (LPCWSTR methodName, LPCWSTR parametersAsJson,
                                            ICoreWebView2CallDevToolsProtocolMethodCompletedHandler * handler))
  TVQ_NOT_USED(get_BrowserProcessId, (UINT32 * value))
  TVQ_NOT_USED(get_CanGoBack, (BOOL * canGoBack))
  TVQ_NOT_USED(get_CanGoForward, (BOOL * canGoForward))
  TVQ_NOT_USED(GoBack, ())
  TVQ_NOT_USED(GoForward, ())
  TVQ_NOT_USED(GetDevToolsProtocolEventReceiver, (LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver * *receiver))
  TVQ_NOT_USED(Stop, ())
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler, Token* token) override {
    new_window_ = handler;
    return keep(token);
  }
  TVQ_NOT_USED(remove_NewWindowRequested, (Token token))
  TVQ_NOT_USED(add_DocumentTitleChanged, (ICoreWebView2DocumentTitleChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_DocumentTitleChanged, (Token token))
  TVQ_NOT_USED(get_DocumentTitle, (LPWSTR * title))
  TVQ_NOT_USED(AddHostObjectToScript, (LPCWSTR name, VARIANT * object))
  TVQ_NOT_USED(RemoveHostObjectFromScript, (LPCWSTR name))
  TVQ_NOT_USED(OpenDevToolsWindow, ())
  TVQ_NOT_USED(add_ContainsFullScreenElementChanged,
               (ICoreWebView2ContainsFullScreenElementChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_ContainsFullScreenElementChanged, (Token token))
  TVQ_NOT_USED(get_ContainsFullScreenElement, (BOOL * containsFullScreenElement))
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler, Token* token) override {
    resources_ = handler;
    return keep(token);
  }
  TVQ_NOT_USED(remove_WebResourceRequested, (Token token))
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Just the latest filter is kept; fetch serves nothing until one has been set.
    filter_ = narrow(uri);
    record("resource filter " + filter_ + " context=" + std::to_string(static_cast<int>(context)));
    return S_OK;
  }
  TVQ_NOT_USED(RemoveWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))
  TVQ_NOT_USED(add_WindowCloseRequested, (ICoreWebView2WindowCloseRequestedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_WindowCloseRequested, (Token token))
#pragma GCC diagnostic pop

  void close() {
    // Releases the shell's handlers. Tasks still in the queue may run afterwards, and every place
    // that raises an event checks its handler for null first.
    starting_.Reset();
    completed_.Reset();
    messages_.Reset();
    new_window_.Reset();
    resources_.Reset();
    failed_.Reset();
  }

 private:
  // Tokens count up from 1 over all events of this view. No remove method is implemented, so they
  // merely need to be distinct.
  HRESULT keep(Token* token) {
    token->value = ++tokens_;
    return S_OK;
  }

  // Raises the events in the runtime's order: starting, then the page load, then completed. A
  // refused navigation skips the load but still gets its completed event.
  void navigate(const std::string& uri, bool user) {
    const UINT64 id = ++navigations_;
    ComPtr<StartingArgs> starting;
    starting.Attach(new StartingArgs(uri, id, user));
    if (starting_) starting_->Invoke(this, starting.Get());
    // source_ is untouched on this path, so after a refusal the page stays where it was and later
    // calls still carry its address.
    if (starting->cancelled()) {
      record("navigation refused " + uri);
      finish_navigation(id, false);
      return;
    }
    record("navigation allowed " + uri);
    // Has to come before load_page, which fetches whatever source_ names.
    source_ = uri;
    load_page();
    finish_navigation(id, true);
  }

  void finish_navigation(UINT64 id, bool success) {
    ComPtr<CompletedArgs> args;
    args.Attach(new CompletedArgs(id, success));
    if (completed_) completed_->Invoke(this, args.Get());
  }

  // One resource through the host's handler; the body kept beside the record.
  std::optional<std::string> fetch(const std::string& uri) {
    const std::string prefix = filter_.substr(0, filter_.find('*'));
    if (filter_.empty() || !uri.starts_with(prefix) || !resources_) {
      record("fetch unserved " + uri);
      return std::nullopt;
    }
    ComPtr<ResourceArgs> args;
    args.Attach(new ResourceArgs(uri));
    resources_->Invoke(this, args.Get());
    // The cast relies on the shell building its responses with CreateWebResourceResponse, which
    // makes Response objects; body() and headers() aren't part of the COM interface.
    auto* response = static_cast<Response*>(args->response());
    if (response == nullptr) {
      record("fetch unanswered " + uri);
      return std::nullopt;
    }
    int status = 0;
    response->get_StatusCode(&status);
    std::string body = response->body();
    // Assumes the address begins with own_origin, which is cut off by length: what remains is a
    // path such as /assets/app.js.
    const std::string path = uri.substr(own_origin.size());
    std::string file = path;
    // Characters that can't stand in a file name become underscores, so the body of /assets/app.js
    // goes to the record's name followed by ._assets_app.js.
    for (auto& c : file) {
      if (c == '/' || c == '\\' || c == ':' || c == '?') c = '_';
    }
    std::ofstream(env("TVQ_STAND_IN_RECORD") + "." + file, std::ios::binary) << body;
    std::string headers = response->headers();
    // Header lines end in CR LF, which would split the record line. "A: 1" and "B: 2" on two lines
    // are written as A: 1|~B: 2.
    for (auto& c : headers) {
      if (c == '\r') c = '|';
      if (c == '\n') c = '~';
    }
    record("fetch " + path + " status=" + std::to_string(status) + " bytes=" + std::to_string(body.size()) +
           " headers=" + headers);
    return body;
  }

  void load_page() {
    // Without a page there is nothing to search for names, so a failed first fetch ends the load
    // here.
    auto page = fetch(source_);
    if (!page) return;
    // The scripts and styles the page names, as a browser would fetch them.
    static const std::regex named(R"re((?:src|href)="(/assets/[^"]+)")re");
    // Matches src and href attributes in double quotes whose value starts with /assets/. A file
    // named twice is fetched twice.
    for (auto it = std::sregex_iterator(page->begin(), page->end(), named); it != std::sregex_iterator(); ++it) {
      fetch(std::string(own_origin) + (*it)[1].str());
    }
    // A path that shouldn't exist, asked for so that the record shows how the shell answers an
    // unknown file.
    fetch(std::string(own_origin) + "/no-such-file.js");
  }

  // Delivers the message at once, within the current task. Without a handler, before registration
  // or after close, it is dropped.
  void post(const std::string& source, const std::string& text) {
    if (!messages_) return;
    ComPtr<MessageArgs> args;
    args.Attach(new MessageArgs(source, text));
    messages_->Invoke(this, args.Get());
  }

  // Builds the JSON by joining strings without escaping, so args must already be valid JSON and
  // command must hold no quotes. Call 2 becomes {"id":2,"cmd":"get_settings","args":{}}. The id is
  // what on_reply recognises later.
  void call(int id, const std::string& command, const std::string& args, const std::string& source) {
    // Written before the message is posted, so anything the shell's handler causes to be recorded
    // comes after this line.
    record("call " + std::to_string(id) + " " + command);
    post(source, "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + command + "\",\"args\":" + args + "}");
  }

  // Recognises two kinds of script from the shell, the readiness token and emitted events, and
  // ignores the rest. Readiness is tried first and returns, so such a script isn't also taken for
  // an event.
  void run_script(const std::string& script) {
    static const std::regex readiness(R"re("generation":(\d+),"token":"([0-9a-f-]+)")re");
    std::smatch found;
    if (script.find("__TVQ_FRONTEND_READY__") != std::string::npos && std::regex_search(script, found, readiness)) {
      record("readiness generation=" + found[1].str());
      // Queued so that the completion handler of this script runs before frontend_ready is posted.
      // The matches are copied into the task because found refers to the script text, which is
      // gone by then.
      later([this, generation = found[1].str(), token = found[2].str()] {
        // generation goes in as a bare number and token as a string, the same forms the pattern
        // found them in.
        call(1, "frontend_ready", "{\"lang\":\"en\",\"generation\":" + generation + ",\"token\":\"" + token + "\"}",
             source_);
      });
      return;
    }
    static const std::regex emitted(R"re(__TVQ_EMIT__\("([^"]+)")re");
    if (std::regex_search(script, found, emitted)) {
      record("event " + found[1].str());
      // The match ends at the quote that closes the event name, so the rest of the script, with
      // the dropped paths in it, is what gets recorded.
      if (found[1].str() == "window://file-drop") record("dropped " + script.substr(found.position(0) + found.length(0)));
      if (found[1].str().find("confirm-quit") != std::string::npos) {
        // The page agrees to quit straight away, as if the user had confirmed. Id 9 has no branch
        // in on_reply, so its answer starts nothing further.
        later([this] { call(9, "confirm_quit", "{}", source_); });
      }
    }
  }

  // The page's next steps follow the shell's answers, in order.
  void on_reply(const std::string& json) {
    record("reply " + json);
    // Replies are told apart by their opening characters, so the shell must write id first and
    // without spaces. The comma keeps id 1 from matching 10.
    if (json.starts_with("{\"id\":1,")) {
      // All three go out together, but just the answer to 4 moves the page on, so the earlier two
      // should be answered by then.
      call(2, "get_settings", "{}", source_);
      call(3, "get_host_architecture", "{}", source_);
      call(4, "window.setSize", "{}", source_);
    } else if (json.starts_with("{\"id\":4,")) {
      // A page of another origin: refused whole, no answer at all.
      call(5, "get_settings", "{}", "https://elsewhere.example/");
      // Called directly because this already runs in a task; the refusal is on record before the
      // next step starts.
      navigate("https://elsewhere.example/", true);
      ComPtr<NewWindowArgs> args;
      args.Attach(new NewWindowArgs("https://elsewhere.example/popup"));
      if (new_window_) new_window_->Invoke(this, args.Get());
      // Read after Invoke has returned, when the handler has had its chance to set Handled or
      // supply a window.
      record(std::string("new window ") + (args->opens_nothing() ? "refused" : "opened"));
      // Shows that the page still gets answers after the refused message and navigation. It also
      // carries the chain on, since its reply opens the last branch.
      call(6, "get_settings", "{}", source_);
    } else if (json.starts_with("{\"id\":6,")) {
      // A file dropped by the user opens as a page; the same by script.
      navigate("file:///C:/users/public/skin%20pack.zip", true);
      navigate("file:///C:/windows/win.ini", false);
      // The last line of the normal sequence, after both file navigations have been decided.
      record("page done");
      // The page's renderer dies under it.
      if (mode("renderer-fails") && failed_) {
        ComPtr<FailedArgs> args;
        args.Attach(new FailedArgs());
        failed_->Invoke(this, args.Get());
        record("renderer failed");
      }
    }
  }

  ComPtr<Settings> settings_;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> starting_;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> failed_;
  // source_ stays empty until the first navigation is allowed; get_Source, the page's messages and
  // load_page all use it.
  std::string filter_, source_;
  INT64 tokens_ = 0;
  UINT64 navigations_ = 0;
};

// Stands between the shell's window and the view: it turns the shell's calls for visibility,
// bounds and focus into record lines and moves a real child window along.
class Controller final : public ComObject<Controller, ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) {
    view_.Attach(new WebView());
    // The child starts hidden and with no size, because WS_VISIBLE is left out. It shows up once
    // the shell has called put_Bounds and put_IsVisible.
    child_ = CreateWindowExW(0, L"STATIC", L"stand-in web view", WS_CHILD, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
  TVQ_NOT_USED(get_IsVisible, (BOOL * isVisible))
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    ShowWindow(child_, visible ? SW_SHOW : SW_HIDE);
    record(std::string("visible ") + (visible ? "yes" : "no"));
    return S_OK;
  }
  TVQ_NOT_USED(get_Bounds, (RECT * bounds))
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    // RECT holds edges while MoveWindow wants a size: left 10, top 20, right 810, bottom 620 gives
    // a window of 800 by 600.
    MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    record("bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
           std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    return S_OK;
  }
  TVQ_NOT_USED(get_ZoomFactor, (double* zoomFactor))
  TVQ_NOT_USED(put_ZoomFactor, (double zoomFactor))
  TVQ_NOT_USED(add_ZoomFactorChanged, (ICoreWebView2ZoomFactorChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_ZoomFactorChanged, (Token token))
  TVQ_NOT_USED(SetBoundsAndZoomFactor, (RECT bounds, double zoomFactor))
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record("focus reason=" + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  TVQ_NOT_USED(add_MoveFocusRequested, (ICoreWebView2MoveFocusRequestedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_MoveFocusRequested, (Token token))
  TVQ_NOT_USED(add_GotFocus, (ICoreWebView2FocusChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_GotFocus, (Token token))
  TVQ_NOT_USED(add_LostFocus, (ICoreWebView2FocusChangedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_LostFocus, (Token token))
  TVQ_NOT_USED(add_AcceleratorKeyPressed, (ICoreWebView2AcceleratorKeyPressedEventHandler * eventHandler, Token * token))
  TVQ_NOT_USED(remove_AcceleratorKeyPressed, (Token token))
  TVQ_NOT_USED(get_ParentWindow, (HWND * parentWindow))
  TVQ_NOT_USED(put_ParentWindow, (HWND parentWindow))
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record("parent moved");
    return S_OK;
  }
#pragma GCC diagnostic pop
  // Lets go of the shell's handlers but leaves the child window, which Windows destroys together
  // with its parent.
  HRESULT STDMETHODCALLTYPE Close() override {
    record("closed");
    view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = view_.Get();
    // Every call returns the same view with a new reference for the caller.
    view_->AddRef();
    return S_OK;
  }

 private:
  ComPtr<WebView> view_;
  HWND child_ = nullptr;
};

class Environment final : public ComObject<Environment, ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Holds the handler until the answer is given, which in hold-controller mode can be long after
    // this call.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done = handler;
    auto create = [parent, done] {
      if (mode("fail-controller")) {
        done->Invoke(E_ABORT, nullptr);
        return;
      }
      ComPtr<Controller> controller;
      // This reference ends when the lambda returns, so the shell has to take its own inside the
      // handler to keep the controller.
      controller.Attach(new Controller(parent));
      done->Invoke(S_OK, controller.Get());
    };
    if (!mode("hold-controller")) {
      later(create);
      return S_OK;
    }
    // Set before the wait is registered, because an event that is already signalled fires at once.
    held = create;
    const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, widen(env("TVQ_STAND_IN_HOLD")).c_str());
    HANDLE wait = nullptr;
    // The wait ends on a thread pool thread, so its callback merely posts run_held. The window and
    // the shell's handler belong to the UI thread, where task_proc then calls held.
    RegisterWaitForSingleObject(
        &wait, release, [](void*, BOOLEAN) { PostMessageW(task_window, run_held, 0, 0); }, nullptr, INFINITE,
        WT_EXECUTEONLYONCE);
    record("controller held");
    return S_OK;
  }
  // The new object's first reference goes to the caller. The reason phrase is ignored, and missing
  // headers become an empty string.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, headers != nullptr ? narrow(headers) : std::string());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override { return give("120.0.0.1", version); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           Token*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(Token) override { return E_NOTIMPL; }
};

// Returns the browser version the shell asks for, with separate marks for missing options, a
// missing version and an empty one, so that the record tells these cases apart.
std::string options_version(IUnknown* options) {
  ComPtr<ICoreWebView2EnvironmentOptions> typed;
  if (options == nullptr ||
      FAILED(options->QueryInterface(ICoreWebView2EnvironmentOptions::iid, reinterpret_cast<void**>(typed.GetAddressOf())))) {
    return "<no options>";
  }
  LPWSTR text = nullptr;
  if (FAILED(typed->get_TargetCompatibleBrowserVersion(&text)) || text == nullptr) return "<null>";
  std::string version = narrow(text);
  // The text was allocated for the caller, so it is freed here once narrow has copied it.
  CoTaskMemFree(text);
  return version.empty() ? "<empty>" : version;
}

}  // namespace

// The entry point the WebView2 loader looks up in this DLL. It prepares the task window, checks
// the handler, records how it was called and queues the answer, so S_OK here means accepted and
// the real result comes through the handler. Call it on a thread that runs a message loop, or the
// queued answer is never delivered.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, std::int32_t runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The window is made once and must exist before the first call of later, which posts to it.
  if (task_window == nullptr) {
    WNDCLASSW type{};
    type.lpfnWndProc = task_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"TvqStandInRuntime";
    RegisterClassW(&type);
    // HWND_MESSAGE makes a window that is never shown or enumerated and serves to receive
    // messages.
    task_window = CreateWindowExW(0, L"TvqStandInRuntime", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  // The completed handler must answer its own IID, as the runtime asks for it.
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
  if (handler == nullptr ||
      FAILED(handler->QueryInterface(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid,
                                     reinterpret_cast<void**>(done.GetAddressOf())))) {
    record("environment handler refused its interface");
    return E_NOINTERFACE;
  }
  // Asked again in the same apartment, COM answers S_FALSE; a thread of
  // another kind (or none) answers otherwise.
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Each successful CoInitializeEx, S_FALSE included, must be balanced by one CoUninitialize; a
  // failed one must not be.
  if (SUCCEEDED(apartment)) CoUninitialize();
  record("environment type=" + std::to_string(runtime_type) +
         " user_data=" + (user_data_folder != nullptr ? narrow(user_data_folder) : std::string("<null>")) +
         " target=" + options_version(options) + " apartment=" + (apartment == S_FALSE ? "sta" : "other"));
  // done is captured by value, which keeps the handler alive until the task runs.
  later([done] {
    if (mode("fail-environment")) {
      // The failure arrives through the handler after the call itself has succeeded, so the
      // shell's asynchronous error path is the one exercised.
      done->Invoke(HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), nullptr);
      return;
    }
    ComPtr<Environment> environment;
    environment.Attach(new Environment());
    done->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}
