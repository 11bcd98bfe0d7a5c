// No web view engine is built into this program yet: the main window is
// told so, and the shell shows the start-up error box and ends.

#include "platform/win32/webview_host.h"

namespace tvq::platform::win32 {

std::expected<std::unique_ptr<HostedWebView>, std::string> create_hosted_webview(HWND, WebViewOptions&,
                                                                                WebViewReady) {
  return std::unexpected(std::string("this build has no web view (WebView2 is not built in yet)"));
}

}  // namespace tvq::platform::win32
