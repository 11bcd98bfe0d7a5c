/*
 * Sets, removes and refuses user environment variables through the platform interface, then checks
 * the outcome in the registry itself rather than asking that interface again.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "platform/user_environment.h"

namespace {

// The value under HKCU\Environment, read straight from the registry.
std::optional<std::wstring> registry_value(const wchar_t* name) {
  wchar_t buffer[256];
  // The size is in bytes, not characters. A missing value, one that is not REG_SZ and one too long
  // for the buffer all end up as nullopt.
  DWORD bytes = sizeof buffer;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Environment", name, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buffer);
}

}  // namespace

// Runs in the test prefix's registry, never a real user's.
TEST(UserEnvironmentWin32, SetsAndRemovesTheUserVariable) {
  const auto environment = tvq::platform::system_user_environment();
  const auto set = environment->set_variable("CODEX_SPARKLE_ENABLED", "false");
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_TRUE(set->persisted);
  EXPECT_EQ(registry_value(L"CODEX_SPARKLE_ENABLED"), std::optional<std::wstring>(L"false"));

  const auto removed = environment->set_variable("CODEX_SPARKLE_ENABLED", std::nullopt);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(registry_value(L"CODEX_SPARKLE_ENABLED"), std::nullopt);
  // Removing what is not there succeeds.
  EXPECT_TRUE(environment->set_variable("CODEX_SPARKLE_ENABLED", std::nullopt).has_value());
}

TEST(UserEnvironmentWin32, RefusesNamesTheRegistryWouldMisread) {
  const auto environment = tvq::platform::system_user_environment();
  EXPECT_FALSE(environment->set_variable("", "x").has_value());
  // The explicit length makes the NUL part of the name; a registry call taking a terminated string
  // would stop there and see just "A".
  EXPECT_FALSE(environment->set_variable(std::string_view("A\0B", 3), "x").has_value());
  EXPECT_FALSE(environment->set_variable("TVQ_TEST", std::string_view("a\0b", 3)).has_value());
  // The refused value must leave nothing behind, not even the "a" before its NUL.
  EXPECT_EQ(registry_value(L"TVQ_TEST"), std::nullopt);
}
