/*
 * Settles which WebView2 client DLL to load, then loads it and asks its export to create an
 * environment. A RuntimeSearch carries the inputs, so the search itself reads the environment and
 * registry only through what that struct holds. A named browser folder decides the outcome alone;
 * otherwise the channels are tried in order and the first acceptable registration wins. The
 * resulting RuntimeFound is what the start step needs: its DLL path to load and its fixed_version
 * flag to pass on. Failures travel as an HRESULT with a readable text, and the start step only
 * reports that creation began, since the result comes later through the handler.
 */
#include "platform/win32/webview2_loader.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cwctype>
#include <vector>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform::win32 {
namespace {

namespace fs = std::filesystem;
using namespace wv2;

// Stable, Beta, Dev, Canary: the order the runtime's own loader searches.
constexpr std::array<const wchar_t*, 4> channels{
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};
// A channel's GUID is appended directly, so the trailing backslash has to stay.
constexpr wchar_t client_state_key[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
// Registered paths are short; a longer value is not one of them.
constexpr DWORD registry_text_cap = 4096;

// Both kinds of runtime share this layout below their folder, and the path is fixed to the x64
// client.
fs::path client_dll_below(const fs::path& folder) {
  return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

WebView2Failure failure(HRESULT code, std::string text) { return {code, std::move(text)}; }

// The placeholder also reaches version parsing in registered_runtime, where it is not four
// numbers, so a folder name that cannot be converted is skipped there.
std::string utf8_or_placeholder(std::wstring_view text) { return to_utf8(text).value_or("<unreadable>"); }

// "a.b.c.d" → its four numbers; none for anything else.
std::optional<std::array<unsigned, 4>> version_numbers(std::string_view text) {
  std::array<unsigned, 4> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto end = i + 1 < parts.size() ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto piece = text.substr(0, end);
    const auto [at, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    // from_chars stops at the first character it cannot use, so the end must be reached as well:
    // "12a" parses as 12 but is refused. A number too large for unsigned sets ec.
    if (piece.empty() || ec != std::errc() || at != piece.data() + piece.size()) return std::nullopt;
    // On the last piece end + 1 lies one past the text, and remove_prefix must not be given more
    // than the size.
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return parts;
}

// Slashes and case are evened out before the search, so "C:/X/Edge/Application/120" matches. A
// folder such as "\EdgeWebView\Application" does not, because "\edge" must be followed by a
// backslash.
bool contains_edge_application(const fs::path& folder) {
  std::wstring text = folder.wstring();
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c == L'/' ? L'\\' : c));
  return text.find(L"\\edge\\application") != std::wstring::npos;
}

// Needs browser_folder to be set, as it is dereferenced unchecked. Unlike a registered runtime,
// this one is not held to the minimum version, and each problem is an error rather than a reason
// to look elsewhere.
std::expected<RuntimeFound, WebView2Failure> fixed_version_runtime(const RuntimeSearch& search) {
  fs::path folder(*search.browser_folder);
  // A relative folder is taken from the program's folder, so the process's current directory has
  // no say.
  if (folder.is_relative()) folder = search.program_folder / folder;
  // A browser's own install is not a runtime.
  if (contains_edge_application(folder)) {
    return std::unexpected(failure(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                                   fmt::format("the WebView2 runtime folder {} is a browser's install, not a runtime",
                                               utf8_or_placeholder(folder.wstring()))));
  }
  const fs::path dll = client_dll_below(folder);
  // With an error_code the check does not throw, and a path that cannot be examined counts as no
  // file.
  std::error_code ec;
  if (!fs::is_regular_file(dll, ec)) {
    return std::unexpected(failure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                   fmt::format("the WebView2 runtime folder {} has no {}",
                                               utf8_or_placeholder(folder.wstring()),
                                               "EBWebView\\x64\\EmbeddedBrowserWebView.dll")));
  }
  // A fixed-version folder may have any name, so the version is read from the DLL and not from the
  // path.
  auto version = dll_product_version(dll);
  if (!version) return std::unexpected(failure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), version.error()));
  return RuntimeFound{dll, true, *version};
}

// None means "try the next registration": an absent value, an unusable version and a missing DLL
// are all treated alike.
std::optional<RuntimeFound> registered_runtime(const RuntimeSearch& search, HKEY root, const wchar_t* channel) {
  const auto value = search.registered_folder(root, std::wstring(client_state_key) + channel);
  if (!value || value->empty()) return std::nullopt;
  const fs::path folder(*value);
  // The version is the last component of the path: a folder ending in "\120.0.2210.91" gives {120,
  // 0, 2210, 91}. A trailing backslash would leave an empty name, which does not parse.
  const std::string version = utf8_or_placeholder(folder.filename().wstring());
  const auto numbers = version_numbers(version);
  if (!numbers || *numbers < *version_numbers(minimum_runtime_version)) return std::nullopt;
  const fs::path dll = client_dll_below(folder);
  std::error_code ec;
  if (!fs::is_regular_file(dll, ec)) return std::nullopt;
  return RuntimeFound{dll, false, version};
}

std::optional<std::wstring> read_registered_folder(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) return std::nullopt;
  // The cap is in bytes and the string in characters: 4096 bytes are 2048 wchar_t. A longer value
  // makes the query fail and so counts as absent.
  std::wstring text(registry_text_cap / sizeof(wchar_t), L'\0');
  DWORD type = 0;
  DWORD bytes = registry_text_cap;
  const LSTATUS status =
      RegQueryValueExW(opened, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // The query reports bytes, and a stored string may or may not include its terminator, so
  // trailing nulls are trimmed afterwards.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

fs::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut off. The buffer then doubles from
    // 260 until the path fits, and the loop gives up once a buffer of at least 32768 characters
    // was too small.
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// Unset, empty and not convertible to UTF-16 all come out as none, so callers have one case to
// handle.
std::optional<std::wstring> non_empty_env(std::string_view name) {
  auto value = env_var(name);
  if (!value || value->empty()) return std::nullopt;
  auto wide = to_utf16(*value);
  if (!wide) return std::nullopt;
  return *wide;
}

// Our options: nothing but the version of the interfaces we were written
// against. Strings go out CoTaskMemAlloc'd; the runtime frees them.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Only these two interfaces are answered; any other request gets a null pointer and
    // E_NOINTERFACE.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, ICoreWebView2EnvironmentOptions::iid)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(L"", value); }
  // The setters ignore their argument. S_FALSE is still a success code, so a caller testing with
  // FAILED sees no error.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_compatible_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_FALSE; }

 private:
  static HRESULT give(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
  }
  // Starts at one: that reference belongs to whoever called new_environment_options.
  std::atomic<ULONG> references_{1};
};

}  // namespace

RuntimeSearch system_runtime_search() {
  return RuntimeSearch{
      .browser_folder = non_empty_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"),
      .prefer_canary = env_var("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == "1",
      .program_folder = program_folder(),
      .registered_folder = read_registered_folder,
  };
}

// A set browser folder is final: if it fails, the installed channels are not tried as a
// substitute.
std::expected<RuntimeFound, WebView2Failure> find_webview2_runtime(const RuntimeSearch& search) {
  if (search.browser_folder) return fixed_version_runtime(search);
  std::vector<const wchar_t*> order(channels.begin(), channels.end());
  // Reversed, the order is Canary, Dev, Beta, Stable.
  if (search.prefer_canary) std::reverse(order.begin(), order.end());
  for (const wchar_t* channel : order) {
    // Per machine first, then per user, as the runtime's own loader does.
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      // The channel outranks the root, so a per-user Stable is taken before a per-machine Beta.
      // The first match ends the search even if a later channel holds a newer version.
      if (auto found = registered_runtime(search, root, channel)) return *found;
    }
  }
  return std::unexpected(failure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                 fmt::format("no WebView2 runtime is installed (none registered at version {} or later)",
                                             minimum_runtime_version)));
}

std::expected<std::string, std::string> dll_product_version(const std::filesystem::path& dll) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  if (size == 0) return std::unexpected(fmt::format("{} has no version block", utf8_or_placeholder(dll.wstring())));
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(dll.c_str(), 0, size, block.data())) {
    return std::unexpected(fmt::format("{}'s version block cannot be read: {}", utf8_or_placeholder(dll.wstring()),
                                       error_text(GetLastError())));
  }
  // This will point into block, so the text has to be copied out before block is destroyed.
  wchar_t* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&text),
                      &length) ||
      text == nullptr || length == 0) {
    return std::unexpected(fmt::format("{} names no product version", utf8_or_placeholder(dll.wstring())));
  }
  // The reported length can include the terminator, which would otherwise end up inside the
  // version string.
  std::wstring_view version(text, length);
  while (!version.empty() && version.back() == L'\0') version.remove_suffix(1);
  return utf8_or_placeholder(version);
}

wv2::ICoreWebView2EnvironmentOptions* new_environment_options() { return new EnvironmentOptions(); }

// Success means only that creation was started. The caller keeps its own reference to the handler
// and releases it whatever the result.
std::expected<void, WebView2Failure> start_webview2_environment(
    const RuntimeFound& runtime, const std::filesystem::path& user_data_folder,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The DLL stays loaded for the process: the environment's objects live in it.
  const HMODULE module = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    // Read at once, because the conversions and formatting below could overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    return std::unexpected(failure(HRESULT_FROM_WIN32(error), fmt::format("{} cannot be loaded: {}",
                                                                           utf8_or_placeholder(runtime.dll.wstring()),
                                                                           error_text(error))));
  }
  const auto create = reinterpret_cast<CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(module, create_environment_export)));
  if (create == nullptr) {
    return std::unexpected(failure(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
                                   fmt::format("{} has no {}", utf8_or_placeholder(runtime.dll.wstring()),
                                               create_environment_export)));
  }
  // The environment variable takes precedence over the folder the caller passed in.
  const std::wstring folder = non_empty_env("WEBVIEW2_USER_DATA_FOLDER").value_or(user_data_folder.wstring());
  ICoreWebView2EnvironmentOptions* options = new_environment_options();
  const HRESULT started = create(true, runtime.fixed_version ? 1 : 0, folder.c_str(), options, handler);
  // Our reference is dropped whether or not the call succeeded; a runtime that keeps the options
  // holds a reference of its own.
  options->Release();
  if (FAILED(started)) return std::unexpected(failure(started, "the WebView2 runtime did not start its environment"));
  return {};
}

}  // namespace tvq::platform::win32
