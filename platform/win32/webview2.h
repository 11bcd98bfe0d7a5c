/*
 * Describes COM interfaces as lists of methods and turns each list into an abstract struct that
 * also carries its IID, its names and its own method names as constants. A list macro takes
 * another macro as its argument: one pass declares the methods, another collects their names, so
 * the two cannot drift apart. At run time control starts at the exported creation function, whose
 * handler receives the environment; the environment makes a controller, the controller yields the
 * web view, and the web view gives out settings and raises events through the handler interfaces.
 * Calls go by position, so entry order and parameter types are the contract.
 */
#pragma once
// Our own declarations of the WebView2 runtime's binary interface: only the
// interfaces the host calls or implements (and the stand-in runtime of the
// tests implements). Each interface is a single-inheritance chain of pure
// virtual methods without a destructor, so slot N sits at 8·N in the vtable
// as the runtime expects; every method of an interface is declared, called
// or not, so the later ones keep their slots. The method lists are macros so
// that a test can compare each list, in slot order, with the written facts.

#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <eventtoken.h>

namespace tvq::platform::win32::wv2 {

// "B96D755E-0319-4E92-A296-23436F46A1FC" → the IID, at compile time.
consteval IID iid_from(std::string_view text) {
  // Reads a run of hexadecimal digits as one number. It does no bounds check of its own: the
  // length test below runs before the first call, and the fixed offsets used there all stay inside
  // 36 characters.
  const auto hex = [&text](std::size_t at, std::size_t digits) {
    unsigned long long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const char c = text[i];
      // Both letter cases are accepted. The throw is never executed at run time: in a consteval
      // function, reaching it means the call is no constant expression, so a stray character, such
      // as a dash in the wrong place, stops the build.
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : throw "not a hexadecimal digit";
      // Most significant digit first: "A2" goes 0 * 16 + 10 = 10, then 10 * 16 + 2 = 162, which is
      // 0xA2. The longest run read here is eight digits, so the value cannot overflow.
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  // The size is tested first, so the indexed characters exist whenever they are looked at. The
  // accepted form is 8-4-4-4-12 digits without braces; text copied in the braced registry form has
  // 38 characters and fails to compile.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    throw "not an interface identifier";
  }
  // For "B96D755E-0319-4E92-A296-23436F46A1FC" the result is Data1 = 0xB96D755E, Data2 = 0x0319,
  // Data3 = 0x4E92 and Data4 = A2 96 23 43 6F 46 A1 FC. The offsets 0, 9, 14, 19 and 24 step over
  // the dashes.
  IID iid{};
  iid.Data1 = static_cast<unsigned long>(hex(0, 8));
  iid.Data2 = static_cast<unsigned short>(hex(9, 4));
  iid.Data3 = static_cast<unsigned short>(hex(14, 4));
  // The fourth group goes in as two separate bytes, not as one 16-bit number, because Data4 is a
  // byte array and keeps the order of the text. The first three groups are integers and take the
  // machine's byte order.
  iid.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  iid.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  // The last twelve digits fill Data4[2] to Data4[7]: i = 0 reads the pair at 24, and i = 5 reads
  // the pair at 34, the last two characters.
  for (std::size_t i = 0; i < 6; ++i) iid.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return iid;
}

// Taken by MoveFocus on the controller. The fixed int type of this and the following enums sets
// their size at the binary boundary, where they are passed by value or written through a pointer,
// so it must stay four bytes wide.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The numbers have gaps, so each one is written out: an entry added after IMAGE without a value
// would become 4. The same type serves as a filter in AddWebResourceRequestedFilter and as the
// reported context in the event's arguments. A context may arrive that has no name here; the fixed
// underlying type lets the enum hold it, but a switch needs a default.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// The runtime writes this through get_ProcessFailedKind. The kinds differ in what is left: once
// the browser process has exited, the web view objects are no longer usable and must be made anew,
// while after a render process exit the web view itself remains and can load a page again.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
};

// Just two of the runtime's codes have names. Other numbers do come back from get_WebErrorStatus,
// so code must not take "not canceled" to mean "unknown", and a log should print the number.
enum COREWEBVIEW2_WEB_ERROR_STATUS : int {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
};

// Used in the signature of CapturePreview, where it is passed by value ahead of the stream.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : int {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
};

// Interfaces named only in slots nobody here calls: pointers to them keep
// those slots' parameter types, nothing more.
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2WindowFeatures;

// These are completed further down by TVQ_WV2_INTERFACE. They are declared ahead because the
// interfaces refer to one another in circles: the environment names the controller's completion
// handler, whose Invoke names the controller, which in turn names the web view. A pointer to an
// incomplete type is enough for a signature. Interfaces that no method list mentions, such as
// ICoreWebView2Settings2, need no entry here.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2Deferral;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2ProcessFailedEventHandler;

using Token = EventRegistrationToken;

// Each list: M(name, (parameters after this)), in slot order from slot 3
// (or from the base's last slot + 1).
#define TVQ_WV2_ENVIRONMENT(M)                                                                          \
  M(CreateCoreWebView2Controller, (HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler * handler)) \
  M(CreateWebResourceResponse, (IStream * content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, \
                                ICoreWebView2WebResourceResponse** response))                          \
  M(get_BrowserVersionString, (LPWSTR * versionInfo))                                                   \
  M(add_NewBrowserVersionAvailable, (ICoreWebView2NewBrowserVersionAvailableEventHandler * eventHandler, Token * token)) \
  M(remove_NewBrowserVersionAvailable, (Token token))

// Slots 3 to 25: get_IsVisible is 3, put_Bounds 6, MoveFocus 12, Close 24 and get_CoreWebView2 25,
// which is byte offset 200 in a 64-bit vtable. An entry inserted or dropped in the middle still
// compiles, but each later call then lands in a neighbouring method. By the COM rule, the pointer
// from get_CoreWebView2 carries a reference that the caller releases.
#define TVQ_WV2_CONTROLLER(M)                                                                        \
  M(get_IsVisible, (BOOL * isVisible))                                                               \
  M(put_IsVisible, (BOOL isVisible))                                                                 \
  M(get_Bounds, (RECT * bounds))                                                                     \
  M(put_Bounds, (RECT bounds))                                                                       \
  M(get_ZoomFactor, (double* zoomFactor))                                                            \
  M(put_ZoomFactor, (double zoomFactor))                                                             \
  M(add_ZoomFactorChanged, (ICoreWebView2ZoomFactorChangedEventHandler * eventHandler, Token * token)) \
  M(remove_ZoomFactorChanged, (Token token))                                                         \
  M(SetBoundsAndZoomFactor, (RECT bounds, double zoomFactor))                                        \
  M(MoveFocus, (COREWEBVIEW2_MOVE_FOCUS_REASON reason))                                              \
  M(add_MoveFocusRequested, (ICoreWebView2MoveFocusRequestedEventHandler * eventHandler, Token * token)) \
  M(remove_MoveFocusRequested, (Token token))                                                        \
  M(add_GotFocus, (ICoreWebView2FocusChangedEventHandler * eventHandler, Token * token))             \
  M(remove_GotFocus, (Token token))                                                                  \
  M(add_LostFocus, (ICoreWebView2FocusChangedEventHandler * eventHandler, Token * token))            \
  M(remove_LostFocus, (Token token))                                                                 \
  M(add_AcceleratorKeyPressed, (ICoreWebView2AcceleratorKeyPressedEventHandler * eventHandler, Token * token)) \
  M(remove_AcceleratorKeyPressed, (Token token))                                                     \
  M(get_ParentWindow, (HWND * parentWindow))                                                         \
  M(put_ParentWindow, (HWND parentWindow))                                                           \
  M(NotifyParentWindowPositionChanged, ())                                                           \
  M(Close, ())                                                                                       \
  M(get_CoreWebView2, (ICoreWebView2 * *coreWebView2))

// Slots 3 to 60. As landmarks for checking an edit: Navigate is 5, add_NavigationCompleted 15,
// ExecuteScript 29, add_WebMessageReceived 34, add_NewWindowRequested 44, add_WebResourceRequested
// 55 and AddWebResourceRequestedFilter 57. Each add_ method writes a token that the matching
// remove_ method takes back by value, so a caller that wants to unsubscribe must keep it. Strings
// returned through LPWSTR * belong to the caller and are freed with CoTaskMemFree, here and in the
// event arguments. WebResourceRequested is raised just for requests that match a filter, so
// registering the handler alone yields no events.
#define TVQ_WV2_WEBVIEW(M)                                                                                    \
  M(get_Settings, (ICoreWebView2Settings * *settings))                                                        \
  M(get_Source, (LPWSTR * uri))                                                                               \
  M(Navigate, (LPCWSTR uri))                                                                                  \
  M(NavigateToString, (LPCWSTR htmlContent))                                                                  \
  M(add_NavigationStarting, (ICoreWebView2NavigationStartingEventHandler * eventHandler, Token * token))     \
  M(remove_NavigationStarting, (Token token))                                                                 \
  M(add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler * eventHandler, Token * token))             \
  M(remove_ContentLoading, (Token token))                                                                     \
  M(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler * eventHandler, Token * token))               \
  M(remove_SourceChanged, (Token token))                                                                      \
  M(add_HistoryChanged, (ICoreWebView2HistoryChangedEventHandler * eventHandler, Token * token))             \
  M(remove_HistoryChanged, (Token token))                                                                     \
  M(add_NavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler * eventHandler, Token * token))   \
  M(remove_NavigationCompleted, (Token token))                                                                \
  M(add_FrameNavigationStarting, (ICoreWebView2NavigationStartingEventHandler * eventHandler, Token * token)) \
  M(remove_FrameNavigationStarting, (Token token))                                                            \
  M(add_FrameNavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler * eventHandler, Token * token)) \
  M(remove_FrameNavigationCompleted, (Token token))                                                           \
  M(add_ScriptDialogOpening, (ICoreWebView2ScriptDialogOpeningEventHandler * eventHandler, Token * token))   \
  M(remove_ScriptDialogOpening, (Token token))                                                                \
  M(add_PermissionRequested, (ICoreWebView2PermissionRequestedEventHandler * eventHandler, Token * token))   \
  M(remove_PermissionRequested, (Token token))                                                                \
  M(add_ProcessFailed, (ICoreWebView2ProcessFailedEventHandler * eventHandler, Token * token))               \
  M(remove_ProcessFailed, (Token token))                                                                      \
  M(AddScriptToExecuteOnDocumentCreated,                                                                      \
    (LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler * handler))         \
  M(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR id))                                                     \
  M(ExecuteScript, (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler * handler))                \
  M(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream * imageStream,            \
                     ICoreWebView2CapturePreviewCompletedHandler * handler))                                  \
  M(Reload, ())                                                                                               \
  M(PostWebMessageAsJson, (LPCWSTR webMessageAsJson))                                                         \
  M(PostWebMessageAsString, (LPCWSTR webMessageAsString))                                                     \
  M(add_WebMessageReceived, (ICoreWebView2WebMessageReceivedEventHandler * handler, Token * token))          \
  M(remove_WebMessageReceived, (Token token))                                                                 \
  M(CallDevToolsProtocolMethod, (LPCWSTR methodName, LPCWSTR parametersAsJson,                                \
                                 ICoreWebView2CallDevToolsProtocolMethodCompletedHandler * handler))          \
  M(get_BrowserProcessId, (UINT32 * value))                                                                   \
  M(get_CanGoBack, (BOOL * canGoBack))                                                                        \
  M(get_CanGoForward, (BOOL * canGoForward))                                                                  \
  M(GoBack, ())                                                                                               \
  M(GoForward, ())                                                                                            \
  M(GetDevToolsProtocolEventReceiver, (LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver * *receiver)) \
  M(Stop, ())                                                                                                 \
  M(add_NewWindowRequested, (ICoreWebView2NewWindowRequestedEventHandler * eventHandler, Token * token))     \
  M(remove_NewWindowRequested, (Token token))                                                                 \
  M(add_DocumentTitleChanged, (ICoreWebView2DocumentTitleChangedEventHandler * eventHandler, Token * token)) \
  M(remove_DocumentTitleChanged, (Token token))                                                               \
  M(get_DocumentTitle, (LPWSTR * title))                                                                      \
  M(AddHostObjectToScript, (LPCWSTR name, VARIANT * object))                                                  \
  M(RemoveHostObjectFromScript, (LPCWSTR name))                                                               \
  M(OpenDevToolsWindow, ())                                                                                   \
  M(add_ContainsFullScreenElementChanged,                                                                     \
    (ICoreWebView2ContainsFullScreenElementChangedEventHandler * eventHandler, Token * token))                \
  M(remove_ContainsFullScreenElementChanged, (Token token))                                                   \
  M(get_ContainsFullScreenElement, (BOOL * containsFullScreenElement))                                        \
  M(add_WebResourceRequested, (ICoreWebView2WebResourceRequestedEventHandler * eventHandler, Token * token)) \
  M(remove_WebResourceRequested, (Token token))                                                               \
  M(AddWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))          \
  M(RemoveWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))       \
  M(add_WindowCloseRequested, (ICoreWebView2WindowCloseRequestedEventHandler * eventHandler, Token * token)) \
  M(remove_WindowCloseRequested, (Token token))

// Eighteen methods, slots 3 to 20, in get and put pairs. The length of this list matters beyond
// this interface: ICoreWebView2Settings2 continues at slot 21, so one entry too many or too few
// here also shifts the methods of both derived interfaces. Changed settings generally take effect
// at the next navigation, so they are best put in place before the first one.
#define TVQ_WV2_SETTINGS(M)                                                    \
  M(get_IsScriptEnabled, (BOOL * isScriptEnabled))                             \
  M(put_IsScriptEnabled, (BOOL isScriptEnabled))                               \
  M(get_IsWebMessageEnabled, (BOOL * isWebMessageEnabled))                     \
  M(put_IsWebMessageEnabled, (BOOL isWebMessageEnabled))                       \
  M(get_AreDefaultScriptDialogsEnabled, (BOOL * areDefaultScriptDialogsEnabled)) \
  M(put_AreDefaultScriptDialogsEnabled, (BOOL areDefaultScriptDialogsEnabled)) \
  M(get_IsStatusBarEnabled, (BOOL * isStatusBarEnabled))                       \
  M(put_IsStatusBarEnabled, (BOOL isStatusBarEnabled))                         \
  M(get_AreDevToolsEnabled, (BOOL * areDevToolsEnabled))                       \
  M(put_AreDevToolsEnabled, (BOOL areDevToolsEnabled))                         \
  M(get_AreDefaultContextMenusEnabled, (BOOL * enabled))                       \
  M(put_AreDefaultContextMenusEnabled, (BOOL enabled))                         \
  M(get_AreHostObjectsAllowed, (BOOL * allowed))                               \
  M(put_AreHostObjectsAllowed, (BOOL allowed))                                 \
  M(get_IsZoomControlEnabled, (BOOL * enabled))                                \
  M(put_IsZoomControlEnabled, (BOOL enabled))                                  \
  M(get_IsBuiltInErrorPageEnabled, (BOOL * enabled))                           \
  M(put_IsBuiltInErrorPageEnabled, (BOOL enabled))

// Slots 21 and 22, after the 18 methods inherited from ICoreWebView2Settings. get_Settings returns
// the base type, and a plain cast to this one would call past the table on a runtime that lacks
// it; QueryInterface with this interface's IID tells whether the methods exist.
#define TVQ_WV2_SETTINGS2(M)                \
  M(get_UserAgent, (LPWSTR * userAgent))    \
  M(put_UserAgent, (LPCWSTR userAgent))

// Slots 23 and 24: three from IUnknown, 18 from the first settings interface and two from the
// second come before them. It has an IID of its own, so it is queried for separately, and a
// runtime may offer the second interface without this one.
#define TVQ_WV2_SETTINGS3(M)                                                       \
  M(get_AreBrowserAcceleratorKeysEnabled, (BOOL * areBrowserAcceleratorKeysEnabled)) \
  M(put_AreBrowserAcceleratorKeysEnabled, (BOOL areBrowserAcceleratorKeysEnabled))

// Slots 3 to 9. put_Cancel with TRUE, called while the handler runs, stops the navigation. The
// frame event uses the same handler type and so the same arguments; they do not say which of the
// two events raised them, so a host that treats frames differently needs separate handler objects.
#define TVQ_WV2_NAVIGATION_STARTING_ARGS(M)                                   \
  M(get_Uri, (LPWSTR * uri))                                                  \
  M(get_IsUserInitiated, (BOOL * isUserInitiated))                            \
  M(get_IsRedirected, (BOOL * isRedirected))                                  \
  M(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders * *requestHeaders))  \
  M(get_Cancel, (BOOL * cancel))                                              \
  M(put_Cancel, (BOOL cancel))                                                \
  M(get_NavigationId, (UINT64 * navigationId))

// Slots 3 to 5. The navigation id equals the one in the starting event's arguments, which lets a
// host pair the two when a newer navigation has overtaken an older one. The error status has
// meaning just when get_IsSuccess gives FALSE.
#define TVQ_WV2_NAVIGATION_COMPLETED_ARGS(M)                            \
  M(get_IsSuccess, (BOOL * isSuccess))                                  \
  M(get_WebErrorStatus, (COREWEBVIEW2_WEB_ERROR_STATUS * webErrorStatus)) \
  M(get_NavigationId, (UINT64 * navigationId))

// Slots 3 to 5. The two message getters differ in form: if the page posts the string hi, the JSON
// getter gives "hi" with its quotes and TryGetWebMessageAsString gives hi without them. If the
// page posts an object, the string getter returns a failure code, so its result must be checked
// before the pointer is used.
#define TVQ_WV2_WEB_MESSAGE_ARGS(M)                    \
  M(get_Source, (LPWSTR * source))                     \
  M(get_WebMessageAsJson, (LPWSTR * webMessageAsJson)) \
  M(TryGetWebMessageAsString, (LPWSTR * webMessageAsString))

// Slots 3 to 10. Here put_ comes before get_ for both NewWindow and Handled, unlike the other
// lists: put_NewWindow is 4, get_NewWindow 5, put_Handled 6 and get_Handled 7. Sorting them into
// the usual order would make a call of put_Handled write through its BOOL as if it were a pointer.
#define TVQ_WV2_NEW_WINDOW_ARGS(M)                           \
  M(get_Uri, (LPWSTR * uri))                                 \
  M(put_NewWindow, (ICoreWebView2 * newWindow))              \
  M(get_NewWindow, (ICoreWebView2 * *newWindow))             \
  M(put_Handled, (BOOL handled))                             \
  M(get_Handled, (BOOL * handled))                           \
  M(get_IsUserInitiated, (BOOL * isUserInitiated))           \
  M(GetDeferral, (ICoreWebView2Deferral * *deferral))        \
  M(get_WindowFeatures, (ICoreWebView2WindowFeatures * *value))

// Slots 3 to 7. A handler answers a request by passing put_Response an object made by the
// environment's CreateWebResourceResponse; if no response is set, the request goes on as usual. To
// answer after Invoke has returned, the handler must take a deferral first and complete it once
// the response is in place.
#define TVQ_WV2_RESOURCE_REQUESTED_ARGS(M)                          \
  M(get_Request, (ICoreWebView2WebResourceRequest * *request))      \
  M(get_Response, (ICoreWebView2WebResourceResponse * *response))   \
  M(put_Response, (ICoreWebView2WebResourceResponse * response))    \
  M(GetDeferral, (ICoreWebView2Deferral * *deferral))               \
  M(get_ResourceContext, (COREWEBVIEW2_WEB_RESOURCE_CONTEXT * context))

// Slots 3 to 9. Uri, Method and Content are pairs, while the headers have a getter alone, in slot
// 9. The stream from get_Content is a COM pointer and follows the usual reference rule: whoever
// receives it releases it.
#define TVQ_WV2_RESOURCE_REQUEST(M)                         \
  M(get_Uri, (LPWSTR * uri))                                \
  M(put_Uri, (LPCWSTR uri))                                 \
  M(get_Method, (LPWSTR * method))                          \
  M(put_Method, (LPCWSTR method))                           \
  M(get_Content, (IStream * *content))                      \
  M(put_Content, (IStream * content))                       \
  M(get_Headers, (ICoreWebView2HttpRequestHeaders * *headers))

// Slots 3 to 9. get_Headers sits between the content pair and the status pair, so get_StatusCode
// is slot 6 and put_StatusCode slot 7.
#define TVQ_WV2_RESOURCE_RESPONSE(M)                          \
  M(get_Content, (IStream * *content))                        \
  M(put_Content, (IStream * content))                         \
  M(get_Headers, (ICoreWebView2HttpResponseHeaders * *headers)) \
  M(get_StatusCode, (int* statusCode))                        \
  M(put_StatusCode, (int statusCode))                         \
  M(get_ReasonPhrase, (LPWSTR * reasonPhrase))                \
  M(put_ReasonPhrase, (LPCWSTR reasonPhrase))

// One method, slot 3. A deferral holds its event open after the handler returns, so each one taken
// needs its Complete on every path, failures included; otherwise the page keeps waiting for the
// request or the new window.
#define TVQ_WV2_DEFERRAL(M) M(Complete, ())

// One method, slot 3. The argument holds a kind and nothing else, so the handler learns what
// failed but not why.
#define TVQ_WV2_PROCESS_FAILED_ARGS(M) M(get_ProcessFailedKind, (COREWEBVIEW2_PROCESS_FAILED_KIND * processFailedKind))

// Slots 3 to 10. The direction is reversed for this interface: the host implements it and the
// runtime calls the getters while it creates the environment. A string handed out by a getter must
// therefore come from CoTaskMemAlloc, because the runtime frees it; a pointer to a literal or into
// a std::wstring would corrupt the heap.
#define TVQ_WV2_ENVIRONMENT_OPTIONS(M)                                         \
  M(get_AdditionalBrowserArguments, (LPWSTR * value))                          \
  M(put_AdditionalBrowserArguments, (LPCWSTR value))                           \
  M(get_Language, (LPWSTR * value))                                            \
  M(put_Language, (LPCWSTR value))                                             \
  M(get_TargetCompatibleBrowserVersion, (LPWSTR * value))                      \
  M(put_TargetCompatibleBrowserVersion, (LPCWSTR value))                       \
  M(get_AllowSingleSignOnUsingOSPrimaryAccount, (BOOL * allow))                \
  M(put_AllowSingleSignOnUsingOSPrimaryAccount, (BOOL allow))

// The callbacks we implement: one Invoke each.
#define TVQ_WV2_ENVIRONMENT_COMPLETED(M) M(Invoke, (HRESULT errorCode, ICoreWebView2Environment * createdEnvironment))
// errorCode comes first for a reason: on failure there is no controller to use. On success the
// pointer is lent for the length of the call, so an implementation that keeps it must call AddRef.
// The call arrives through the message loop of the creating thread, which must go on pumping
// messages; a thread that blocks until the handler has run waits for ever.
#define TVQ_WV2_CONTROLLER_COMPLETED(M) M(Invoke, (HRESULT errorCode, ICoreWebView2Controller * createdController))
// Registered through add_NavigationStarting and add_FrameNavigationStarting alike. The sender is
// the web view in both cases, and both pointers are borrowed for the duration of Invoke.
#define TVQ_WV2_NAVIGATION_STARTING(M) M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationStartingEventArgs * args))
// Also shared by the main and the frame event, as with the starting handler.
#define TVQ_WV2_NAVIGATION_COMPLETED(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationCompletedEventArgs * args))
// Runs for messages posted by the page. Text needed later must be fetched through args before
// Invoke returns.
#define TVQ_WV2_WEB_MESSAGE_RECEIVED(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebMessageReceivedEventArgs * args))
// The decision about the window is read from args when Invoke returns, unless a deferral was taken
// there.
#define TVQ_WV2_NEW_WINDOW_REQUESTED(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NewWindowRequestedEventArgs * args))
// The response, too, is read when Invoke returns unless a deferral was taken, so work that
// finishes later cannot simply keep args and set it.
#define TVQ_WV2_RESOURCE_REQUESTED(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebResourceRequestedEventArgs * args))
// The result is JSON text, not the bare value: a script ending in the string ok gives "ok" with
// quotes, and one ending in undefined gives null as a word. The pointer is lent for the call, so
// the text is copied if it is needed afterwards.
#define TVQ_WV2_EXECUTE_SCRIPT_COMPLETED(M) M(Invoke, (HRESULT errorCode, LPCWSTR resultObjectAsJson))
// Reports the end or hang of a runtime process, which may be one that the host's own process
// outlives.
#define TVQ_WV2_PROCESS_FAILED(M) M(Invoke, (ICoreWebView2 * sender, ICoreWebView2ProcessFailedEventArgs * args))

// The parameter list arrives with its parentheses, which keep its commas from splitting the macro
// arguments. M(Close, ()) becomes a pure virtual Close () returning HRESULT. The semicolon belongs
// here because the list entries follow one another with no separator.
#define TVQ_WV2_DECLARE_METHOD(name, parameters) virtual HRESULT STDMETHODCALLTYPE name parameters = 0;
// Ignores the parameters and leaves a string and a comma. TVQ_WV2_DEFERRAL thus gives
// {"Complete",}, where the trailing comma is allowed in an initializer. Overall slot numbers are
// not stored: an entry's slot is its index plus the number of methods in the bases.
#define TVQ_WV2_METHOD_NAME(name, parameters) #name,

// One interface: its IID, its base and its own methods in slot order.
#define TVQ_WV2_INTERFACE(type, base, id, list)                                                  \
  struct type : base {                                                                           \
    using base_type = base;                                                                      \
    static constexpr IID iid = iid_from(id);                                                     \
    static constexpr std::string_view name = #type;                                              \
    static constexpr std::string_view base_name = #base;                                         \
    static constexpr std::string_view id_text = id;                                              \
    static constexpr std::string_view own_methods[] = {list(TVQ_WV2_METHOD_NAME)};               \
    list(TVQ_WV2_DECLARE_METHOD)                                                                 \
  };

// This first use expands to a struct with five methods in slots 3 to 7 and the same five names in
// own_methods. A base must be complete before it is derived from, which fixes the order of the
// three settings interfaces; the rest could stand in another order. A malformed IID stops the
// build, but a well-formed wrong one compiles and shows up at run time, when QueryInterface
// refuses it or an implementation fails to recognize the IID it is asked for.
TVQ_WV2_INTERFACE(ICoreWebView2Environment, IUnknown, "B96D755E-0319-4E92-A296-23436F46A1FC", TVQ_WV2_ENVIRONMENT)
TVQ_WV2_INTERFACE(ICoreWebView2Controller, IUnknown, "4D00C0D1-9434-4EB6-8078-8697A560334F", TVQ_WV2_CONTROLLER)
TVQ_WV2_INTERFACE(ICoreWebView2, IUnknown, "76ECEACB-0462-4D94-AC83-423A6793775E", TVQ_WV2_WEBVIEW)
TVQ_WV2_INTERFACE(ICoreWebView2Settings, IUnknown, "E562E4F0-D7FA-43AC-8D71-C05150499F00", TVQ_WV2_SETTINGS)
TVQ_WV2_INTERFACE(ICoreWebView2Settings2, ICoreWebView2Settings, "EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A",
                  TVQ_WV2_SETTINGS2)
TVQ_WV2_INTERFACE(ICoreWebView2Settings3, ICoreWebView2Settings2, "FDB5AB74-AF33-4854-84F0-0A631DEB5EBA",
                  TVQ_WV2_SETTINGS3)
TVQ_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown, "5B495469-E119-438A-9B18-7604F25F2E49",
                  TVQ_WV2_NAVIGATION_STARTING_ARGS)
TVQ_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, IUnknown, "30D68B7D-20D9-4752-A9CA-EC8448FBB5C1",
                  TVQ_WV2_NAVIGATION_COMPLETED_ARGS)
TVQ_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown, "0F99A40C-E962-4207-9E92-E3D542EFF849",
                  TVQ_WV2_WEB_MESSAGE_ARGS)
TVQ_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown, "34ACB11C-FC37-4418-9132-F9C21D1EAFB9",
                  TVQ_WV2_NEW_WINDOW_ARGS)
TVQ_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown, "453E667F-12C7-49D4-BE6D-DDBE7956F57A",
                  TVQ_WV2_RESOURCE_REQUESTED_ARGS)
TVQ_WV2_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown, "97055CD4-512C-4264-8B5F-E3F446CEA6A5",
                  TVQ_WV2_RESOURCE_REQUEST)
TVQ_WV2_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown, "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9",
                  TVQ_WV2_RESOURCE_RESPONSE)
TVQ_WV2_INTERFACE(ICoreWebView2Deferral, IUnknown, "C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0", TVQ_WV2_DEFERRAL)
TVQ_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown, "8155A9A4-1474-4A86-8CAE-151B0FA6B8CA",
                  TVQ_WV2_PROCESS_FAILED_ARGS)
TVQ_WV2_INTERFACE(ICoreWebView2EnvironmentOptions, IUnknown, "2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5",
                  TVQ_WV2_ENVIRONMENT_OPTIONS)
TVQ_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown,
                  "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D", TVQ_WV2_ENVIRONMENT_COMPLETED)
TVQ_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown,
                  "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C", TVQ_WV2_CONTROLLER_COMPLETED)
TVQ_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown, "9ADBE429-F36D-432B-9DDC-F8881FBD76E3",
                  TVQ_WV2_NAVIGATION_STARTING)
TVQ_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, IUnknown, "D33A35BF-1C49-4F98-93AB-006E0533FE1C",
                  TVQ_WV2_NAVIGATION_COMPLETED)
TVQ_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown, "57213F19-00E6-49FA-8E07-898EA01ECBD2",
                  TVQ_WV2_WEB_MESSAGE_RECEIVED)
TVQ_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, IUnknown, "D4C185FE-C81C-4989-97AF-2D3FA7AB5651",
                  TVQ_WV2_NEW_WINDOW_REQUESTED)
TVQ_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown, "AB00B74C-15F1-4646-80E8-E76341D25D71",
                  TVQ_WV2_RESOURCE_REQUESTED)
TVQ_WV2_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown, "49511172-CC67-4BCA-9923-137112F4C4CC",
                  TVQ_WV2_EXECUTE_SCRIPT_COMPLETED)
TVQ_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown, "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1",
                  TVQ_WV2_PROCESS_FAILED)

#undef TVQ_WV2_INTERFACE
#undef TVQ_WV2_DECLARE_METHOD
#undef TVQ_WV2_METHOD_NAME

// The runtime DLL's environment-creation export (its first argument's
// meaning is unknown; everyone passes true). runtime_type: 0 installed,
// 1 a fixed-version folder.
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(bool, std::int32_t runtime_type, PCWSTR user_data_folder,
                                                            IUnknown* environment_options,
                                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
                                                                handler);
// A narrow string, the form GetProcAddress takes for a name. The address found under it has to be
// cast to CreateEnvironmentExport, and nothing checks that cast, so the type above must match the
// DLL's function exactly. A success code from the call means just that creation has begun; the
// environment, or the error, comes later through the handler.
inline constexpr char create_environment_export[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace tvq::platform::win32::wv2
