// The WebView2 loader's search: a fixed-version folder first, else the
// installed channels per machine, then per user, in channel order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/win32/webview2_loader.h"
#include "testing/sandbox.h"

namespace webview2_loader_test {
namespace {

namespace fs = std::filesystem;
using namespace tvq::platform::win32;

// Each id is the last part of a channel's ClientState key, so it must match the loader's own text
// exactly.
constexpr wchar_t stable[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t beta[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr wchar_t canary[] = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

// The hive is left out of the path, since the same key may exist per machine and per user. The
// tests pair it with an HKEY instead.
std::wstring client_state(const wchar_t* channel) {
  return std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
}

// A runtime's versioned folder with (or without) its client DLL.
fs::path runtime_folder(const fs::path& root, const std::string& name, bool with_dll = true) {
  // The returned path is the versioned folder itself, which is what a registration stores; its
  // last part is where the expected version comes from.
  const fs::path folder = root / name;
  fs::create_directories(folder / "EBWebView" / "x64");
  // Two bytes make a file that exists but has no version block. The temporary stream closes at the
  // end of the statement, so the file is complete before a search looks for it.
  if (with_dll) std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
  return folder;
}

// Takes the registry's place: a folder is stored under its hive and key, and a pair not in the map
// reads as not registered.
struct Registrations {
  std::map<std::pair<HKEY, std::wstring>, std::wstring> values;
  RuntimeSearch search() const {
    RuntimeSearch search;
    // The lambda keeps a pointer to this object, so the Registrations must outlive the search made
    // from it and must not move. Values are read at lookup time.
    search.registered_folder = [this](HKEY root, const std::wstring& key) -> std::optional<std::wstring> {
      const auto it = values.find({root, key});
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
    return search;
  }
};

// The rows go into a map, so their order in the table means nothing: the first one lists the
// user's folder first and still expects the machine's.
TEST(Webview2Loader, InstalledChannelsAreSearchedInOrder) {
  tvq::testing::Sandbox box;
  const auto root = box.root();
  struct Case {
    const char* name;
    std::vector<std::tuple<HKEY, const wchar_t*, fs::path>> registered;
    bool prefer_canary;
    std::optional<fs::path> expected;  // the folder whose DLL is found
  };
  // The versions rise against the search order, so picking the newest would fail. Stable 120 per
  // machine beats 121 per user, and stable 121 per user beats beta 122 registered per machine:
  // channel counts before hive.
  const fs::path machine_stable = runtime_folder(root / "m-stable", "120.0.2210.91");
  const fs::path user_stable = runtime_folder(root / "u-stable", "121.0.2277.83");
  const fs::path user_beta = runtime_folder(root / "u-beta", "122.0.2365.16");
  const fs::path machine_canary = runtime_folder(root / "m-canary", "124.0.2400.0");
  // These two sit on either side of the minimum, 86.0.616.0. The third part decides, 615 against
  // 616, and the larger last part, 99, does not make up for it.
  const fs::path too_old = runtime_folder(root / "old", "86.0.615.99");
  const fs::path oldest_accepted = runtime_folder(root / "oldest", "86.0.616.0");
  // Version 123 is well above the minimum, so the missing DLL is the one reason to pass this
  // folder over.
  const fs::path without_dll = runtime_folder(root / "nodll", "123.0.1.1", false);
  const fs::path not_a_version = runtime_folder(root / "odd", "Application");
  const Case cases[] = {
      {"per machine before per user", {{HKEY_CURRENT_USER, stable, user_stable}, {HKEY_LOCAL_MACHINE, stable, machine_stable}}, false, machine_stable},
      {"per user alone", {{HKEY_CURRENT_USER, stable, user_stable}}, false, user_stable},
      {"stable before beta", {{HKEY_LOCAL_MACHINE, beta, user_beta}, {HKEY_CURRENT_USER, stable, user_stable}}, false, user_stable},
      {"canary first when preferred", {{HKEY_CURRENT_USER, stable, user_stable}, {HKEY_LOCAL_MACHINE, canary, machine_canary}}, true, machine_canary},
      {"a version below the minimum is passed over", {{HKEY_LOCAL_MACHINE, stable, too_old}, {HKEY_CURRENT_USER, beta, user_beta}}, false, user_beta},
      {"the minimum itself is accepted", {{HKEY_LOCAL_MACHINE, stable, oldest_accepted}}, false, oldest_accepted},
      {"a registration without its DLL is passed over", {{HKEY_LOCAL_MACHINE, stable, without_dll}, {HKEY_CURRENT_USER, stable, user_stable}}, false, user_stable},
      {"a folder that names no version is passed over", {{HKEY_LOCAL_MACHINE, stable, not_a_version}}, false, std::nullopt},
      {"nothing registered", {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each row keeps one row's registrations from answering for the next. It is
    // declared before the search that points to it.
    Registrations registrations;
    for (const auto& [hive, channel, folder] : c.registered) registrations.values[{hive, client_state(channel)}] = folder.wstring();
    auto search = registrations.search();
    search.prefer_canary = c.prefer_canary;
    const auto found = find_webview2_runtime(search);
    if (!c.expected) {
      // ASSERT leaves the whole test on failure, which keeps error() from being read on a result
      // that holds a runtime.
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().code, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
      EXPECT_NE(found.error().text.find("no WebView2 runtime is installed"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->dll, *c.expected / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    EXPECT_FALSE(found->fixed_version);
    // The DLL carries no version here, so the text must come from the folder's name, such as
    // 120.0.2210.91.
    EXPECT_EQ(found->version, fs::path(*c.expected).filename().string());
  }
}

// A usable runtime stays registered throughout, so a search that fell back to it would succeed and
// fail the test.
TEST(Webview2Loader, ABrowserFolderOverridesTheRegistrations) {
  tvq::testing::Sandbox box;
  Registrations registrations;
  registrations.values[{HKEY_LOCAL_MACHINE, client_state(stable)}] =
      runtime_folder(box.root() / "installed", "120.0.2210.91").wstring();
  struct Case {
    const char* name;
    std::wstring folder;
    HRESULT code;
  };
  fs::create_directories(box.root() / "empty");
  // This folder has no DLL either, yet its row expects ERROR_NOT_SUPPORTED: being inside a
  // browser's install has to win over the missing file.
  fs::create_directories(box.root() / "Edge" / "Application" / "120.0.1.1" / "EBWebView" / "x64");
  const Case cases[] = {
      {"a folder without the DLL", (box.root() / "empty").wstring(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"relative to the program", L"empty", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a browser's install", (box.root() / "Edge" / "Application" / "120.0.1.1").wstring(),
       HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto search = registrations.search();
    search.browser_folder = c.folder;
    // The base for the row that gives just "empty"; the absolute rows do not depend on it.
    search.program_folder = box.root();
    const auto found = find_webview2_runtime(search);
    // The folder named is the one used: no falling back to the installed one.
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, c.code) << found.error().text;
  }
}

TEST(Webview2Loader, ADllWithoutAVersionBlockIsNoRuntime) {
  tvq::testing::Sandbox box;
  // The DLL exists, so the search gets past the file check and fails on reading the version. For a
  // named folder that comes from the DLL, not from the folder's name.
  runtime_folder(box.root(), "fixed");
  RuntimeSearch search;
  search.browser_folder = (box.root() / "fixed").wstring();
  const auto found = find_webview2_runtime(search);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().text.find("no version block"), std::string::npos) << found.error().text;
}

TEST(Webview2Loader, TheOptionsNameATargetVersionAndEmptyStrings) {
  auto* options = new_environment_options();
  // Each getter hands over a string allocated with CoTaskMemAlloc, so it is copied before being
  // freed. The "<null>" text keeps a null pointer apart from an empty string, and CoTaskMemFree
  // accepts null.
  const auto read = [](auto getter) {
    LPWSTR value = nullptr;
    EXPECT_EQ(getter(&value), S_OK);
    EXPECT_NE(value, nullptr);
    std::wstring text = value != nullptr ? value : L"<null>";
    CoTaskMemFree(value);
    return text;
  };
  // The same version as the oldest one the search accepts.
  EXPECT_EQ(read([&](LPWSTR* v) { return options->get_TargetCompatibleBrowserVersion(v); }), L"86.0.616.0");
  EXPECT_EQ(read([&](LPWSTR* v) { return options->get_AdditionalBrowserArguments(v); }), L"");
  EXPECT_EQ(read([&](LPWSTR* v) { return options->get_Language(v); }), L"");
  void* same = nullptr;
  EXPECT_EQ(options->QueryInterface(tvq::platform::win32::wv2::ICoreWebView2EnvironmentOptions::iid, &same), S_OK);
  EXPECT_EQ(same, options);
  void* other = nullptr;
  EXPECT_EQ(options->QueryInterface(tvq::platform::win32::wv2::ICoreWebView2Settings::iid, &other), E_NOINTERFACE);
  // The object starts with one reference and the successful QueryInterface added a second; the
  // refused one added none. Two releases therefore count 1, then 0, after which the pointer is
  // dead.
  EXPECT_EQ(options->Release(), 1u);
  EXPECT_EQ(options->Release(), 0u);
}

}  // namespace
}  // namespace webview2_loader_test
