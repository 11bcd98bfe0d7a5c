// Start at login and the deep-link scheme, written to and read back from
// the user's registry (under Wine: the run's throwaway prefix). Every test
// uses names of its own and removes what it wrote.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/program_file.h"
#include "platform/url_scheme_registration.h"
#include "testing/process.h"
#include "testing/win32/wide_text.h"

namespace user_registrations_win32_test {
namespace {

constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Explorer keeps its on/off mark for a Run entry here, under the same value name as the entry.
constexpr wchar_t approved_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// An empty name reads the key's default value. Nullopt stands for any failure, so a missing value
// stays distinct from an empty text.
std::optional<std::wstring> read_text(const std::wstring& key, const std::wstring& name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, &type, buffer,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

// ASSERT_EQ returns from the function it stands in, so this helper has to return void. A failure
// marks the test as failed but does not stop the caller.
void write_bytes(const std::wstring& key, const std::wstring& name, const std::string& bytes) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(handle, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(handle);
}

std::optional<std::string> read_bytes(const std::wstring& key, const std::wstring& name) {
  char buffer[64];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_BINARY, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The call has set size to the number of bytes stored, so zero bytes inside the value are kept.
  return std::string(buffer, size);
}

// Gives each test an autostart entry whose value name holds the process id. TearDown deletes that
// name from both keys, also when a failed assertion ended the test early.
class AutostartWin32 : public ::testing::Test {
 protected:
  void TearDown() override {
    HKEY key = nullptr;
    for (const wchar_t* path : {run_key, approved_key}) {
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        // The result is ignored because a test that turned its entry off has already removed the
        // value.
        RegDeleteValueW(key, name_.c_str());
        RegCloseKey(key);
      }
    }
  }
  // The path is a parameter so that a test can pass an empty one. The entry is only written and
  // read, never started, so the file need not exist.
  std::unique_ptr<tvq::platform::Autostart> autostart(std::filesystem::path executable) {
    return tvq::platform::system_autostart({"zorv-tessarin", tvq::testing::narrow(name_), std::move(executable)});
  }

  const std::wstring name_ = L"Tessarin test " + std::to_wstring(tvq::testing::process_id());
  const std::filesystem::path program_ = L"C:\\Program Files\\J\u00FCrgen\\zorv-tessarin.exe";
};

}  // namespace

TEST_F(AutostartWin32, TurningOnWritesTheQuotedProgramToTheRunKeyAndReadsBackOn) {
  auto entry = autostart(program_);
  EXPECT_EQ(entry->is_enabled().value(), false);
  ASSERT_TRUE(entry->set_enabled(true).has_value());
  // The quotes belong to the stored value: without them the blank in "Program Files" leaves open
  // where the program's path ends.
  EXPECT_EQ(read_text(run_key, name_), L"\"C:\\Program Files\\J\u00FCrgen\\zorv-tessarin.exe\"");
  EXPECT_EQ(entry->is_enabled().value(), true);
  // On again: nothing changes.
  ASSERT_TRUE(entry->set_enabled(true).has_value());
  EXPECT_EQ(entry->is_enabled().value(), true);

  ASSERT_TRUE(entry->set_enabled(false).has_value());
  EXPECT_EQ(read_text(run_key, name_), std::nullopt);
  EXPECT_EQ(entry->is_enabled().value(), false);
  // Off again succeeds too.
  EXPECT_TRUE(entry->set_enabled(false).has_value());
}

TEST_F(AutostartWin32, AnEntryTheUserSwitchedOffInTheTaskManagerCountsAsOffUntilTurnedOnAgain) {
  auto entry = autostart(program_);
  ASSERT_TRUE(entry->set_enabled(true).has_value());
  // The explicit length of 12 keeps the zero bytes, at which the literal would otherwise end. A
  // mark starting with 03 makes the entry read as off; the one starting with 02 below reads as on.
  const std::string disabled("\x03\0\0\0\x10\x20\x30\x40\x50\x60\x70\x01", 12);
  write_bytes(approved_key, name_, disabled);
  // The Run value is still in place here, so the answer has to come from the mark: being enabled
  // depends on both keys.
  EXPECT_EQ(entry->is_enabled().value(), false);

  ASSERT_TRUE(entry->set_enabled(true).has_value());
  // Turning on overwrites the whole mark, bytes after the first included, rather than leaving the
  // old ones or deleting the value.
  EXPECT_EQ(read_bytes(approved_key, name_), std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(entry->is_enabled().value(), true);

  // Turning off takes Explorer's mark away with the entry.
  ASSERT_TRUE(entry->set_enabled(false).has_value());
  EXPECT_EQ(read_bytes(approved_key, name_), std::nullopt);
  EXPECT_EQ(entry->is_enabled().value(), false);
}

TEST_F(AutostartWin32, WithoutTheProgramsFileItCannotBeTurnedOn) {
  // An empty path stands for a program that does not know its own file; there is then nothing to
  // write to the Run key.
  auto entry = autostart({});
  const auto turned = entry->set_enabled(true);
  ASSERT_FALSE(turned.has_value());
  EXPECT_EQ(turned.error(), "the program's own file is unknown");
  EXPECT_EQ(entry->is_enabled().value(), false);
}

TEST(UrlSchemeRegistrationWin32, RegistersTheProgramAsTheUsersHandlerOfTheScheme) {
  const std::string scheme = "tvqtest" + std::to_string(tvq::testing::process_id());
  // The user's own branch of the classes, which needs no administrator rights to write.
  const std::wstring base = L"Software\\Classes\\" + tvq::testing::widen(scheme);
  const std::filesystem::path program = L"C:\\Program Files\\J\u00FCrgen\\zorv-tessarin.exe";
  ASSERT_TRUE(tvq::platform::register_url_scheme({scheme, "zorv-tessarin", "Tessarin", program}).has_value());
  EXPECT_EQ(read_text(base, L""), L"URL:Tessarin");
  // The shell recognises a scheme by the presence of this value, which is normally empty. Since
  // read_text gives nullopt for a missing value, comparing with "" proves that it exists.
  EXPECT_EQ(read_text(base, L"URL Protocol"), L"");
  // The number after the comma picks an icon within the file, 0 being the first.
  EXPECT_EQ(read_text(base + L"\\DefaultIcon", L""), L"\"C:\\Program Files\\J\u00FCrgen\\zorv-tessarin.exe\",0");
  // The shell puts the link in place of %1; the quotes around it keep a link with blanks in one
  // argument.
  EXPECT_EQ(read_text(base + L"\\shell\\open\\command", L""),
            L"\"C:\\Program Files\\J\u00FCrgen\\zorv-tessarin.exe\" \"%1\"");
  // Registering again (every start does) keeps the same values.
  ASSERT_TRUE(tvq::platform::register_url_scheme({scheme, "zorv-tessarin", "Tessarin", program}).has_value());
  EXPECT_EQ(read_text(base + L"\\shell\\open\\command", L""),
            L"\"C:\\Program Files\\J\u00FCrgen\\zorv-tessarin.exe\" \"%1\"");
  // Deletes the subkeys along with the key, and fails if the key is not there.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str()), ERROR_SUCCESS);
}

TEST(UrlSchemeRegistrationWin32, RefusesWhatIsNotASchemeWithoutWriting) {
  // Empty, starting with a digit, or holding a character no scheme may have. A backslash would
  // also split the registry path into a further subkey.
  for (const std::string scheme : {"", "1abc", "a\\b", "a b", "a/b"}) {
    const auto done = tvq::platform::register_url_scheme({scheme, "x", "X", L"C:\\x.exe"});
    ASSERT_FALSE(done.has_value()) << scheme;
    EXPECT_EQ(done.error(), "not a URL scheme: " + scheme);
  }
}

TEST(ProgramFileWin32, TheRunningProgramIsThisTestsOwnFile) {
  const auto path = tvq::platform::running_program_path();
  ASSERT_TRUE(path.has_value());
  // Tied to the name of the test executable, so renaming that build target means changing this
  // line too.
  EXPECT_TRUE(path->filename() == L"tvq_platform_tests.exe") << path->string();
  EXPECT_EQ(tvq::platform::current_executable().value(), *path);
}

}  // namespace user_registrations_win32_test
