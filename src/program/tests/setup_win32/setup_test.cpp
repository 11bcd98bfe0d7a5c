// The setup program as a user and the self-update run it: silent install,
// the hand-over against a running manager, and the uninstaller with and
// without the user's data. Each run of this binary has a Wine prefix of its
// own (run_in_fresh_prefix.sh), so what stays behind is ours alone to see.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "platform/path_text.h"
#include "platform/win32/start_attempts.h"
#include "testing/child_process.h"
#include "testing/download_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr DWORD still_running = STILL_ACTIVE;
constexpr const wchar_t* uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.zorv.tessarin";
constexpr const wchar_t* scheme_key = L"Software\\Classes\\zorvcodex";
constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* approved_run_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
  return raw != nullptr ? fs::path(raw) : fs::path();
}

const fs::path setup_exe = TVQ_SETUP_EXE;
const fs::path shipped_program = TVQ_SHIPPED_PROGRAM;
const fs::path stand_in = TVQ_STAND_IN;

fs::path install_dir() { return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Tessarin"; }
fs::path installed_program() { return install_dir() / L"zorv-tessarin.exe"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / L"Tessarin.lnk"; }

std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string listing(const fs::path& folder) {
  std::string names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names += entry.path().filename().string() + " ";
  return names;
}

class Process {
 public:
  explicit Process(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (tvq::platform::win32::create_process_with_attempts(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr,
                                                           nullptr, &startup, &info_)) {
      CloseHandle(info_.hThread);
    } else {
      start_error_ = GetLastError();
      info_ = {};
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (info_.hProcess == nullptr) return;
    if (wait(0ms) == still_running) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, INFINITE);
    }
    CloseHandle(info_.hProcess);
  }
  bool started() const { return info_.hProcess != nullptr; }
  // GetLastError of a start that failed.
  DWORD start_error() const { return start_error_; }
  DWORD id() const { return info_.dwProcessId; }
  // The exit code, or STILL_ACTIVE when it runs past `limit`.
  DWORD wait(std::chrono::milliseconds limit) const {
    WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count()));
    DWORD code = still_running;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  void kill() const {
    TerminateProcess(info_.hProcess, 9);
    WaitForSingleObject(info_.hProcess, INFINITE);
  }

 private:
  PROCESS_INFORMATION info_{};
  DWORD start_error_ = 0;
};

// Runs a setup or uninstall program to its end; a run that does not end in
// two minutes is a failure of the test, not a wait.
DWORD run(const std::wstring& command_line) {
  Process process(command_line);
  if (!process.started()) {
    // Named, as an exit code of -1 would read the same.
    ADD_FAILURE() << "CreateProcessW failed with error " << process.start_error();
    return static_cast<DWORD>(-1);
  }
  return process.wait(120s);
}

DWORD run_setup(const std::wstring& options) { return run(quoted(setup_exe) + L" " + options); }

// The uninstaller normally copies itself away and returns at once; run from
// a copy with _?= it does its work before it ends, as a test needs.
DWORD run_uninstaller(const std::wstring& options, const fs::path& folder = install_dir()) {
  const fs::path copy = fs::temp_directory_path() / L"tessarin-uninstall-copy.exe";
  fs::copy_file(folder / L"uninstall.exe", copy, fs::copy_options::overwrite_existing);
  const DWORD code = run(quoted(copy) + L" " + options + L" _?=" + folder.wstring());
  fs::remove(copy);
  return code;
}

std::optional<std::wstring> registry_text(const std::wstring& key, const wchar_t* value) {
  wchar_t data[2048];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

bool registry_key_exists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

void set_registry_text(const std::wstring& key, const wchar_t* value, const std::wstring& data) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

// The program the Start-menu shortcut starts.
std::optional<fs::path> shortcut_target(const fs::path& link) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shell_link = nullptr;
  std::optional<fs::path> target;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shell_link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // Through the item list, as the shell starts it.
      wchar_t path[MAX_PATH] = L"";
      PIDLIST_ABSOLUTE items = nullptr;
      if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) && SUCCEEDED(shell_link->GetIDList(&items)) &&
          items != nullptr && SHGetPathFromIDListW(items, path)) {
        target = fs::path(path);
      }
      CoTaskMemFree(items);
      file->Release();
    }
    shell_link->Release();
  }
  CoUninitialize();
  return target;
}

// Processes whose program is `program`, by their ids.
std::vector<DWORD> processes_of(const fs::path& program) {
  std::vector<DWORD> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(process, 0, path, &size) && lstrcmpiW(path, program.c_str()) == 0) {
      ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return ids;
}

fs::path program_log() {
  return known_folder(FOLDERID_LocalAppData) / L"com.zorv.tessarin" / L"logs" / L"zorv-tessarin.log";
}

// The manager the hand-over started shows its start in its log (its web
// view the stand-in runtime: the test sets it for every program it starts).
// Waits on changes under the local AppData folder, then ends what still runs.
bool manager_ran(const std::string& log) { return log.find("Tessarin v0.5.9 starting (os=windows") != std::string::npos; }

std::string wait_for_started_manager() {
  const HANDLE changes = FindFirstChangeNotificationW(known_folder(FOLDERID_LocalAppData).c_str(), TRUE,
                                                      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                                          FILE_NOTIFY_CHANGE_LAST_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string log = file_bytes(program_log());
  while (!manager_ran(log) && changes != INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline) {
    WaitForSingleObject(changes, 1000);
    FindNextChangeNotification(changes);
    log = file_bytes(program_log());
  }
  if (changes != INVALID_HANDLE_VALUE) FindCloseChangeNotification(changes);
  for (const DWORD id : processes_of(installed_program())) {
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (process == nullptr) continue;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
  return log;
}

// Installed, with the program's file then replaced by a stand-in that runs
// from it and so holds it, as the running manager does.
std::unique_ptr<Process> installed_and_running() {
  if (run_setup(L"/S") != 0) return nullptr;
  fs::copy_file(stand_in, installed_program(), fs::copy_options::overwrite_existing);
  auto running = std::make_unique<Process>(quoted(installed_program()) + L" sleep 600000");
  if (!running->started()) return nullptr;
  return running;
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fs::path(TVQ_STAND_IN_RUNTIME).c_str());
    // The stand-in keeps what the page got beside its record file.
    const fs::path record = fs::temp_directory_path() / L"stand-in-page" / L"record.txt";
    fs::create_directories(record.parent_path());
    SetEnvironmentVariableW(L"TVQ_STAND_IN_RECORD", record.c_str());
  }
  void TearDown() override {
    // Whatever a test left installed goes, so the next starts from nothing.
    if (fs::exists(install_dir() / L"uninstall.exe")) run_uninstaller(L"/S /REMOVEDATA");
  }
};

TEST_F(Setup, SilentInstallPutsTheProgramShortcutUninstallEntryAndSchemeInPlace) {
  ASSERT_EQ(run_setup(L"/S"), 0u);

  EXPECT_EQ(file_bytes(installed_program()), file_bytes(shipped_program));
  EXPECT_TRUE(fs::is_regular_file(install_dir() / L"uninstall.exe"));
  EXPECT_FALSE(fs::exists(install_dir() / L"zorv-tessarin.exe.new"));
  EXPECT_EQ(shortcut_target(shortcut()), installed_program());

  EXPECT_EQ(registry_text(uninstall_key, L"DisplayName"), L"Tessarin");
  EXPECT_EQ(registry_text(uninstall_key, L"DisplayVersion"), L"0.5.9");
  EXPECT_EQ(registry_text(uninstall_key, L"Publisher"), L"zorv");
  EXPECT_EQ(registry_text(uninstall_key, L"DisplayIcon"), quoted(installed_program()) + L",0");
  EXPECT_EQ(registry_text(uninstall_key, L"InstallLocation"), install_dir().wstring());
  EXPECT_EQ(registry_text(uninstall_key, L"UninstallString"), quoted(install_dir() / L"uninstall.exe"));
  EXPECT_EQ(registry_text(uninstall_key, L"QuietUninstallString"), quoted(install_dir() / L"uninstall.exe") + L" /S");

  // The scheme as the program registers it, before the program ever ran.
  EXPECT_EQ(registry_text(scheme_key, nullptr), L"URL:Tessarin");
  EXPECT_EQ(registry_text(scheme_key, L"URL Protocol"), L"");
  EXPECT_EQ(registry_text(std::wstring(scheme_key) + L"\\DefaultIcon", nullptr), quoted(installed_program()) + L",0");
  EXPECT_EQ(registry_text(std::wstring(scheme_key) + L"\\shell\\open\\command", nullptr),
            quoted(installed_program()) + L" \"%1\"");

  // A plain install starts nothing.
  EXPECT_TRUE(processes_of(installed_program()).empty());
}

TEST_F(Setup, AFolderOfItsOwnIsRecordedAndTheNextInstallGoesThere) {
  const fs::path folder = known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Tessarin \u00dc \u6d4b\u8bd5";
  ASSERT_EQ(run_setup(L"/S /D=" + folder.wstring()), 0u);
  EXPECT_EQ(file_bytes(folder / L"zorv-tessarin.exe"), file_bytes(shipped_program));
  EXPECT_EQ(registry_text(uninstall_key, L"InstallLocation"), folder.wstring());
  EXPECT_EQ(shortcut_target(shortcut()), folder / L"zorv-tessarin.exe");
  EXPECT_EQ(registry_text(std::wstring(scheme_key) + L"\\shell\\open\\command", nullptr),
            quoted(folder / L"zorv-tessarin.exe") + L" \"%1\"");

  // Over it, without a folder named: the recorded one.
  fs::remove(folder / L"zorv-tessarin.exe");
  ASSERT_EQ(run_setup(L"/S"), 0u);
  EXPECT_EQ(file_bytes(folder / L"zorv-tessarin.exe"), file_bytes(shipped_program));
  EXPECT_FALSE(fs::exists(install_dir()));

  ASSERT_EQ(run_uninstaller(L"/S", folder), 0u);
  EXPECT_FALSE(fs::exists(folder)) << listing(folder);
  EXPECT_FALSE(registry_key_exists(uninstall_key));
}

TEST_F(Setup, APlainInstallOverTheRunningProgramReplacesNothingUntilItEnds) {
  const auto running = installed_and_running();
  ASSERT_NE(running, nullptr);
  const std::string stand_in_bytes = file_bytes(stand_in);

  EXPECT_EQ(run_setup(L"/S"), 3u);
  EXPECT_EQ(running->wait(0ms), still_running);
  EXPECT_EQ(file_bytes(installed_program()), stand_in_bytes);
  EXPECT_FALSE(fs::exists(install_dir() / L"zorv-tessarin.exe.new"));

  running->kill();
  EXPECT_EQ(file_bytes(installed_program()), stand_in_bytes);
  ASSERT_EQ(run_setup(L"/S"), 0u);
  EXPECT_EQ(file_bytes(installed_program()), file_bytes(shipped_program));
  EXPECT_TRUE(processes_of(installed_program()).empty());
}

TEST_F(Setup, ArgumentsThatAreNoNumbersAreRefusedBeforeAnythingIsWritten) {
  for (const wchar_t* options : {L"/S /HANDOVER=abc", L"/S /HANDOVER=", L"/S /HANDOVER=-4", L"/S /HANDOVER=12x",
                                 L"/S /HANDOVER=1 /WAIT=soon"}) {
    SCOPED_TRACE(testing::PrintToString(fs::path(options).string()));
    EXPECT_EQ(run_setup(options), 2u);
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_FALSE(registry_key_exists(uninstall_key));
  }
}

TEST_F(Setup, HandOverWaitsForTheRunningManagerThenReplacesItAndStartsTheNewOne) {
  const auto manager = installed_and_running();
  ASSERT_NE(manager, nullptr);
  const std::string stand_in_bytes = file_bytes(stand_in);
  const std::wstring handover = L"/S /HANDOVER=" + std::to_wstring(manager->id());

  // It does not end in time: nothing is replaced or started.
  EXPECT_EQ(run_setup(handover + L" /WAIT=1 /D=" + install_dir().wstring()), 3u);
  EXPECT_EQ(manager->wait(0ms), still_running);
  EXPECT_EQ(file_bytes(installed_program()), stand_in_bytes);
  EXPECT_FALSE(fs::exists(install_dir() / L"zorv-tessarin.exe.new"));

  // It ends while the setup program waits: the files are replaced and the
  // new manager runs.
  Process setup(quoted(setup_exe) + L" " + handover + L" /D=" + install_dir().wstring());
  ASSERT_TRUE(setup.started());
  manager->kill();
  ASSERT_EQ(setup.wait(120s), 0u);
  EXPECT_EQ(file_bytes(installed_program()), file_bytes(shipped_program));
  EXPECT_FALSE(fs::exists(install_dir() / L"zorv-tessarin.exe.new"));
  const std::string log = wait_for_started_manager();
  EXPECT_TRUE(manager_ran(log)) << "the new manager did not start: " << log;
}

TEST_F(Setup, AHandOverThatCannotWriteTheNewProgramStartsTheInstalledOneAgain) {
  const auto manager = installed_and_running();
  ASSERT_NE(manager, nullptr);
  // Started again without arguments, the stand-in follows the steps beside
  // it (one argument a line) and leaves a mark.
  const fs::path mark = fs::temp_directory_path() / L"tessarin-restarted.txt";
  fs::path steps = installed_program();
  steps.replace_extension(L".steps");
  write_file(steps, "output\n" + mark.string() + "\necho\nrestarted\n");
  // A folder where the new program would be written.
  fs::create_directory(install_dir() / L"zorv-tessarin.exe.new");

  Process setup(quoted(setup_exe) + L" /S /HANDOVER=" + std::to_wstring(manager->id()));
  ASSERT_TRUE(setup.started());
  manager->kill();
  EXPECT_EQ(setup.wait(120s), 2u);
  EXPECT_EQ(file_bytes(installed_program()), file_bytes(stand_in));

  // Started before the setup program ended: running now, or already done.
  for (const DWORD id : processes_of(installed_program())) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) continue;
    WaitForSingleObject(process, 60000);
    CloseHandle(process);
  }
  EXPECT_EQ(file_bytes(mark), "restarted\n");
  fs::remove(install_dir() / L"zorv-tessarin.exe.new");
  fs::remove(steps);
  fs::remove(mark);
}

TEST_F(Setup, HandOverDoesNotWaitForAnotherProgramUnderAReusedProcessId) {
  ASSERT_EQ(run_setup(L"/S"), 0u);
  Process other(quoted(stand_in) + L" sleep 600000");
  ASSERT_TRUE(other.started());
  EXPECT_EQ(run_setup(L"/S /WAIT=600 /HANDOVER=" + std::to_wstring(other.id())), 0u);
  EXPECT_EQ(other.wait(0ms), still_running);
  EXPECT_EQ(file_bytes(installed_program()), file_bytes(shipped_program));
  wait_for_started_manager();
}

// The user's data and what is not ours, as a user of some weeks has them.
struct Leftovers {
  fs::path roaming = known_folder(FOLDERID_RoamingAppData) / L"ZORV" / L"Tessarin" / L"data" / L"settings.json";
  fs::path local = known_folder(FOLDERID_LocalAppData) / L"ZORV" / L"Tessarin" / L"cache" / L"feed.json";
  fs::path logs = known_folder(FOLDERID_LocalAppData) / L"com.zorv.tessarin" / L"logs" / L"zorv-tessarin.log";
  fs::path neighbour = known_folder(FOLDERID_LocalAppData) / L"ZORV" / L"Other" / L"keep.txt";
  fs::path codex_home = known_folder(FOLDERID_Profile) / L".codex" / L"config.toml";
  fs::path codex_program = known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Codex" / L"Codex.exe";

  void write() const {
    for (const auto* path : {&roaming, &local, &logs, &neighbour, &codex_home, &codex_program}) {
      write_file(*path, "kept");
    }
  }
};

TEST_F(Setup, UninstallRemovesEverythingOfTheProgramAndKeepsTheDataUnlessAsked) {
  for (const bool remove_data : {false, true}) {
    SCOPED_TRACE(remove_data ? "with /REMOVEDATA" : "keeping the data");
    ASSERT_EQ(run_setup(L"/S"), 0u);
    const Leftovers leftovers;
    leftovers.write();
    // Start at login, switched off once in the Task Manager.
    set_registry_text(run_key, L"Tessarin", quoted(installed_program()));
    set_registry_text(approved_run_key, L"Tessarin", L"off");

    ASSERT_EQ(run_uninstaller(remove_data ? L"/S /REMOVEDATA" : L"/S"), 0u);

    EXPECT_FALSE(fs::exists(install_dir())) << listing(install_dir());
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(registry_key_exists(uninstall_key));
    EXPECT_FALSE(registry_key_exists(scheme_key));
    EXPECT_EQ(registry_text(run_key, L"Tessarin"), std::nullopt);
    EXPECT_EQ(registry_text(approved_run_key, L"Tessarin"), std::nullopt);
    for (const auto* data : {&leftovers.roaming, &leftovers.local, &leftovers.logs}) {
      EXPECT_EQ(fs::exists(*data), !remove_data) << data->string();
    }
    for (const auto* theirs : {&leftovers.neighbour, &leftovers.codex_home, &leftovers.codex_program}) {
      EXPECT_EQ(file_bytes(*theirs), "kept") << theirs->string();
    }
  }
}

TEST_F(Setup, UninstallKeepsASchemeAnotherProgramTookAndRemovesNothingWhileTheProgramRuns) {
  // Running, the program keeps its file: the uninstaller stops before
  // removing anything.
  const auto running = installed_and_running();
  ASSERT_NE(running, nullptr);
  const std::wstring command_key = std::wstring(scheme_key) + L"\\shell\\open\\command";
  set_registry_text(command_key, nullptr, L"\"C:\\Other\\other.exe\" \"%1\"");
  EXPECT_EQ(run_uninstaller(L"/S"), 3u);
  EXPECT_TRUE(fs::exists(installed_program()));
  EXPECT_TRUE(fs::exists(shortcut()));
  EXPECT_TRUE(registry_key_exists(uninstall_key));
  running->kill();

  ASSERT_EQ(run_uninstaller(L"/S"), 0u);
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_EQ(registry_text(command_key, nullptr), L"\"C:\\Other\\other.exe\" \"%1\"");
  RegDeleteTreeW(HKEY_CURRENT_USER, scheme_key);
}

// The manager's own update through this setup program: a feed signed with
// the minisign tool at build time offers it; the installed manager's update
// command downloads it over WinHTTP from the download tests' server, checks
// it and hands over; the setup program waits for that manager to end,
// installs the shipped program and starts it. The manager here is the
// command driver installed as the program: it answers the same commands
// through the same dispatcher, from its input instead of a page.
TEST_F(Setup, TheManagersSelfUpdateHandsOverToTheSetupProgram) {
  if (auto trusted = tvq::testing::trust_download_server(); !trusted) GTEST_SKIP() << trusted.error();
  auto served = tvq::testing::download_server_folder("setup-hand-over");
  ASSERT_TRUE(served.has_value()) << served.error();
  fs::copy_file(setup_exe, served->folder / L"setup.exe");
  const nlohmann::json feed{
      {"version", "0.6.0"},
      {"platforms",
       {{"windows-x86_64",
         {{"url", served->url + "setup.exe"},
          {"signature", tvq::common::encode_base64(file_bytes(TVQ_SETUP_SIGNATURE))}}}}}};
  write_file(served->folder / L"manager" / L"latest.json", feed.dump());

  ASSERT_EQ(run_setup(L"/S"), 0u);
  fs::copy_file(TVQ_COMMAND_DRIVER_EXE, installed_program(), fs::copy_options::overwrite_existing);
  SetEnvironmentVariableW(L"TVQ_TEST_MANAGER_FEED", fs::path(served->url + "manager/latest.json").c_str());
  SetEnvironmentVariableW(L"TVQ_TEST_MANAGER_KEY",
                          fs::path(tvq::common::encode_base64(file_bytes(TVQ_SETUP_FEED_KEY))).c_str());
  const fs::path input = fs::temp_directory_path() / L"update-commands.jsonl";
  const fs::path output = fs::temp_directory_path() / L"update-answers.jsonl";
  write_file(input, R"({"cmd":"manager_install_update","args":{"expectedVersion":"0.6.0","expectedCurrentVersion":"0.5.9"}})"
                    "\n");
  // It ends with 0 before it answers.
  EXPECT_EQ(tvq::testing::run_with_files({tvq::platform::path_to_utf8(installed_program())}, input, output), 0);
  EXPECT_EQ(file_bytes(output), "");
  const std::string log = wait_for_started_manager();
  EXPECT_TRUE(manager_ran(log)) << "the new manager did not start: " << log;
  EXPECT_EQ(file_bytes(installed_program()), file_bytes(shipped_program));
  EXPECT_FALSE(fs::exists(install_dir() / L"zorv-tessarin.exe.new"));
}

}  // namespace
