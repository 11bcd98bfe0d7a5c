// The built program, zorv-tessarin.exe: its resource block read back from
// the file, and a real start under Wine. Wine has no WebView2 runtime, so a
// plain start ends in the start-up error box; while the box is open the
// program is the running instance and takes a later start's arguments.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/app/shell/app_config.h"
#include "src/program/tests/win32/program_desktop.h"
#include "testing/sandbox.h"
#include "testing/win32/desktop.h"
#include "testing/win32/wide_text.h"

namespace program_win32_test {
namespace {

namespace fs = std::filesystem;

// Checks the built executable from the outside. Two tests work on the file: one casts its raw
// bytes to PE header structures and walks the import table, the other loads it as data and
// compares icons, manifest and version block with fixed values, the source manifest and
// app_config. The last test starts the program on the private desktop, reads its error box, closes
// it, then reads exit code, log and registry. Order matters there: the second start must meet the
// first while its box is open, and the log is read after the first has exited.
const fs::path program = TVQ_PROGRAM_EXE;
const fs::path source_dir = TVQ_SOURCE_DIR_PATH;

// Binary mode keeps CR LF pairs and 0x1A bytes as they are, which both the PE offsets and the
// manifest comparison rely on.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's image loaded for its resources only: nothing of it runs.
struct ResourceImage {
  // Check module for null before calling resource(): FindResourceW takes a null module to mean the
  // running test binary and would search that instead.
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~ResourceImage() {
    if (module != nullptr) FreeLibrary(module);
  }
  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    // The bytes are copied because LockResource points into the mapped image, which FreeLibrary
    // unmaps. A resource that isn't found comes back as an empty string.
    return bytes != nullptr ? std::string(bytes, SizeofResource(module, found)) : std::string();
  }
};

#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved, type, count;
};
// Two-byte packing makes an entry 4 + 4 + 4 + 2 = 14 bytes, as stored in the resource. Default
// alignment would pad it to 16 and shift every entry after the first.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The names of the DLLs the program imports, read from its PE headers.
std::vector<std::string> imported_dlls(const std::string& image) {
  std::vector<std::string> names;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
  const auto* sections = IMAGE_FIRST_SECTION(nt);
  // Import data is addressed by RVA, the place in the loaded image, while the string holds the
  // file's layout. For a section at RVA 0x1000 with raw data at 0x400, RVA 0x1234 gives 0x234 +
  // 0x400 = 0x634.
  const auto to_offset = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const auto& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return 0;
  };
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The import table carries no count; a descriptor whose Name is zero ends it.
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + to_offset(directory.VirtualAddress));
       entry->Name != 0; ++entry) {
    std::string name(image.data() + to_offset(entry->Name));
    // DLL names ignore case on Windows, so they are lowered to match the lower-case searches in
    // the test. The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(ProgramFile, IsAGuiProgramThatNeedsNoDllsBesideIt) {
  const std::string image = read_all(program);
  // The fatal checks run in the order of the casts: size before the DOS header is read, its magic
  // before e_lfanew is followed, and the NT signature before any other header field is used.
  ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);  // no console window
  // The runtime is linked in: only the system's own DLLs are named.
  for (const auto& dll : imported_dlls(image)) {
    EXPECT_EQ(dll.find("libstdc++"), std::string::npos) << dll;
    EXPECT_EQ(dll.find("libgcc"), std::string::npos) << dll;
    EXPECT_EQ(dll.find("libwinpthread"), std::string::npos) << dll;
    EXPECT_EQ(dll.find("zlib"), std::string::npos) << dll;
  }
}

TEST(ProgramFile, CarriesItsIconGroupManifestAndVersionBlock) {
  ResourceImage image;
  ASSERT_NE(image.module, nullptr) << GetLastError();

  const std::string group = image.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  const auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
  ASSERT_EQ(header->count, 6);
  // With the count fixed at six, the group must be exactly 6 + 6 * 14 = 90 bytes, so the loop
  // below stays inside it.
  ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 6 * sizeof(GroupIconEntry));
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(group.data() + sizeof(GroupIconHeader));
  // The order counts as well as the set: entry i of the group must have size i of this list.
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    // 256 is written as 0 in a byte.
    EXPECT_EQ(entries[i].width == 0 ? 256 : entries[i].width, sizes[i]) << i;
    EXPECT_EQ(entries[i].height == 0 ? 256 : entries[i].height, sizes[i]) << i;
    EXPECT_EQ(entries[i].bit_count, 32) << i;
    // A group entry holds no pixels, just the id of an RT_ICON resource. Comparing that resource's
    // size with the entry's byte count shows that the id leads to the right image.
    const std::string icon = image.resource(RT_ICON, MAKEINTRESOURCEW(entries[i].id));
    EXPECT_EQ(icon.size(), entries[i].bytes) << i;
  }

  const std::string manifest = image.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_EQ(manifest, read_all(source_dir / "src/program/win32/zorv-tessarin.exe.manifest"));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  // Nothing but the common controls: one dependency, no other settings.
  EXPECT_EQ(manifest.find("<dependency>"), manifest.rfind("<dependency>"));
  // These are plain substring searches over the whole manifest, so one of these words fails the
  // test even inside an XML comment.
  for (const char* other : {"trustInfo", "requestedExecutionLevel", "dpiAware", "compatibility", "application"}) {
    EXPECT_EQ(manifest.find(other), std::string::npos) << other;
  }

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  // VerQueryValueW returns pointers into this block, so it has to outlive both text and fixed.
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
  const auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length)) return std::string();
    // For strings the length counts characters including the terminating null: "zorv" reports 5
    // and 4 are kept. A name missing from the block gives an empty string, which fails the
    // comparison.
    return tvq::testing::narrow(std::wstring(text, length > 0 ? length - 1 : 0));
  };
  EXPECT_EQ(value(L"CompanyName"), "zorv");
  EXPECT_EQ(value(L"FileDescription"), "Tessarin");
  EXPECT_EQ(value(L"ProductName"), "Tessarin");
  EXPECT_EQ(value(L"FileVersion"), "0.5.9");
  EXPECT_EQ(value(L"ProductVersion"), "0.5.9");
  EXPECT_EQ(value(L"FileVersion"), tvq::app_config::version);  // one version everywhere
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first, and the fixed block keeps major above minor. 0.5.9 is
  // therefore 0x00000005 in the MS half and 0x00090000 in the LS half.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(5, 0));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 9));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(5, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 9));
}

// A fatal failure in SetUp makes gtest skip the test body, so no program is started when there is
// no desktop to show it on.
class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_tests::desktop_ready()) << "no desktop with a display (the Wine run gives this binary one)";
  }
  static constexpr const wchar_t* desktop_name = program_tests::desktop_name;
};

TEST_F(ProgramStart, WithoutAWebViewRuntimeItShowsTheErrorBoxTakesALaterStartAndExitsWithOne) {
  tvq::testing::Sandbox sandbox;
  // Wine has no runtime installed; nothing may point the program at one.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  tvq::testing::StartedProgram first({program.string()}, desktop_name);
  const HWND box = tvq::testing::wait_for_window(first.id(), L"Tessarin startup error", std::chrono::seconds(60),
                                                 first.handle());
  // 259 is STILL_ACTIVE, the code Windows reports for a running process; it is printed when the
  // zero-length wait yields no exit code.
  ASSERT_NE(box, nullptr) << "no error box; exit code " << first.wait(std::chrono::milliseconds(0)).value_or(259);

  const auto texts = tvq::testing::child_texts(box, L"Static");
  // The fixed sentence, then the plain reason with the loader's HRESULT.
  const auto shown = std::find_if(texts.begin(), texts.end(), [](const std::wstring& text) {
    // The text is matched at its start, middle and end, which leaves room for wording between the
    // reason and the HRESULT. 0x80070002 is the Win32 error "file not found" wrapped as an
    // HRESULT.
    return text.starts_with(L"The secure Windows interface could not be initialized. The app will close.") &&
           text.find(L"\n\nthe Microsoft WebView2 runtime is missing: no WebView2 runtime is installed") !=
               std::wstring::npos &&
           text.ends_with(L"(HRESULT 0x80070002))");
  });
  EXPECT_NE(shown, texts.end()) << (texts.empty() ? "no text" : tvq::testing::narrow(texts.back()));
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);            // no owner
  EXPECT_EQ(tvq::testing::child_texts(box, L"Button").size(), 1u);  // MB_OK alone
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);

  // While the box is open, this instance holds the channel: a second start
  // with a link hands it over and exits with 0.
  tvq::testing::StartedProgram second({program.string(), "zorvcodex://skin/install?id=ver_0123456789abcdef0123"},
                                      desktop_name);
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0u);

  // This is the message a click on OK sends: IDOK in the low word and BN_CLICKED, zero, in the
  // high word. It is posted, so the test doesn't block on the other process's message loop.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(first.wait(std::chrono::seconds(60)), 1u);

  const std::string log = tvq::testing::read_file(sandbox.local_app_data() / "com.zorv.tessarin" / "logs" /
                                                  "zorv-tessarin.log");
  // The pattern stops at the colon before the source line number, so edits to that source file
  // don't break the test.
  EXPECT_NE(log.find("[ERROR] [zorv_tessarin_lib] [src/lib/safety_gate.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("main window could not be built window=main: the Microsoft WebView2 runtime is missing: "
                     "no WebView2 runtime is installed"),
            std::string::npos)
      << log;
  // The two arguments are the program's path and the link given to the second start.
  EXPECT_NE(log.find("single-instance activation requested args_count=2 cwd_present=true"), std::string::npos) << log;
  EXPECT_NE(log.find("Tessarin exiting code=1"), std::string::npos) << log;
  // Start-up went no further: no start line, no recovery.
  EXPECT_EQ(log.find("starting (os=windows"), std::string::npos) << log;

  // Every start registers the program as the user's handler of its links.
  wchar_t command[1024];
  // RegGetValueW takes the buffer size in bytes, not in characters.
  DWORD size = sizeof command;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\zorvcodex\\shell\\open\\command", nullptr,
                         RRF_RT_REG_SZ, nullptr, command, &size),
            ERROR_SUCCESS);
  // Takes the text between the first two quotes: for "C:\a.exe" "%1" the second quote is at index
  // 9, so 8 characters from index 1 are kept. fs::equivalent compares the files themselves, so two
  // spellings of one path still match.
  EXPECT_TRUE(fs::equivalent(fs::path(std::wstring(command).substr(1, std::wstring(command).find(L'"', 1) - 1)),
                             program));
  // The shell puts the clicked link in place of %1; the quotes keep it a single argument.
  EXPECT_TRUE(std::wstring(command).ends_with(L"\" \"%1\""));
}

}  // namespace program_win32_test
