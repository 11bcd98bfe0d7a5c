#pragma once
// Our own WebView2 loader: finds the runtime's client DLL (a fixed-version
// folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the per-machine
// and per-user registrations of the installed channels) and starts the
// environment's creation through the DLL's export, with our own options.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/win32/webview2.h"

namespace tvq::platform::win32 {

struct WebView2Failure {
  HRESULT code = E_FAIL;
  std::string text;
};

// What the search reads, from the process and the registry by default.
struct RuntimeSearch {
  std::optional<std::wstring> browser_folder;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, when set and not empty
  bool prefer_canary = false;                  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE = 1
  std::filesystem::path program_folder;        // a relative browser folder is resolved here
  // The `EBWebView` value of one channel's key under `root` (32-bit view).
  std::function<std::optional<std::wstring>(HKEY root, const std::wstring& key)> registered_folder;
};

struct RuntimeFound {
  std::filesystem::path dll;
  bool fixed_version = false;  // from a browser folder rather than an installed channel
  std::string version;
};

// The oldest installed runtime we accept.
inline constexpr std::string_view minimum_runtime_version = "86.0.616.0";
// What our options object tells the runtime the program was built for.
inline constexpr wchar_t target_compatible_version[] = L"86.0.616.0";

RuntimeSearch system_runtime_search();

std::expected<RuntimeFound, WebView2Failure> find_webview2_runtime(const RuntimeSearch& search);

// The ProductVersion of a DLL's version block (040904B0).
std::expected<std::string, std::string> dll_product_version(const std::filesystem::path& dll);

// Loads the runtime's DLL and asks it for an environment; the outcome
// arrives in `handler` (through the thread's message loop). The user data
// folder is WEBVIEW2_USER_DATA_FOLDER when set.
std::expected<void, WebView2Failure> start_webview2_environment(
    const RuntimeFound& runtime, const std::filesystem::path& user_data_folder,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The options object handed to the runtime (its strings CoTaskMemAlloc'd;
// the target-compatible version never empty). Returned with one reference.
wv2::ICoreWebView2EnvironmentOptions* new_environment_options();

}  // namespace tvq::platform::win32
