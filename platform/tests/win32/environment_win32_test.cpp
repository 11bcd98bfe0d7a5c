/*
 * Checks that env_var finds variables by UTF-8 names, returns their UTF-16 values as UTF-8 at any
 * length, and gives nullopt for what cannot be converted.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/environment.h"
#include "testing/sandbox.h"

using tvq::platform::env_var;

namespace {

// Sets a variable straight through Win32, as a parent process or another
// library would, and removes it when the test ends.
class RawVariable {
 public:
  // Keeps the pointer and not a copy, so the name must outlive the object; the tests pass
  // literals.
  RawVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name_, value.c_str());
  }
  ~RawVariable() { SetEnvironmentVariableW(name_, nullptr); }
  RawVariable(const RawVariable&) = delete;
  RawVariable& operator=(const RawVariable&) = delete;

 private:
  const wchar_t* name_;
};

}  // namespace

TEST(EnvironmentWin32, ReadsUtf16ValuesAsUtf8) {
  // The last character lies outside the 16-bit range: the pair D834 DD1E is one code point,
  // U+1D11E, and must become the four bytes F0 9D 84 9E.
  const RawVariable variable(L"TVQ_TEST_VALUE", L"C:\\Users\\J\u00FCrgen \u65E5\u672C \xD834\xDD1E");
  EXPECT_EQ(env_var("TVQ_TEST_VALUE"),
            "C:\\Users\\J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E");
}

TEST(EnvironmentWin32, NonAsciiNamesAndCaseInsensitiveNames) {
  const RawVariable variable(L"TVQ_\u00C4_VALUE", L"x");
  EXPECT_EQ(env_var("TVQ_\xC3\x84_VALUE"), "x");
  const RawVariable mixed(L"Tvq_Mixed_Case", L"y");
  EXPECT_EQ(env_var("TVQ_MIXED_CASE"), "y");
}

TEST(EnvironmentWin32, ReadsValuesLongerThanTheFirstBuffer) {
  // With the terminating null, 255 characters need 256 places and 256 need 257. The last length is
  // close to the Windows limit of 32,767.
  for (const std::size_t length : {255u, 256u, 257u, 32766u}) {
    const RawVariable variable(L"TVQ_TEST_VALUE", std::wstring(length, L'v'));
    EXPECT_EQ(env_var("TVQ_TEST_VALUE"), std::string(length, 'v')) << length;
  }
}

TEST(EnvironmentWin32, UnusableNamesAndValuesAreUnset) {
  // Half a surrogate pair has no UTF-8 form, so the value reads as unset rather than damaged.
  const RawVariable lone_surrogate(L"TVQ_TEST_VALUE", L"a\xD800");
  EXPECT_EQ(env_var("TVQ_TEST_VALUE"), std::nullopt);
  EXPECT_EQ(env_var("TVQ_\xFF"), std::nullopt);
  EXPECT_EQ(env_var(""), std::nullopt);
}
