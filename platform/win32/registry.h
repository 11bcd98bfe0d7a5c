#pragma once
// The few registry operations the user's settings need: keys under
// HKEY_CURRENT_USER, text values read and written exactly (UTF-8 outside).

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tvq::platform::win32 {

class RegistryKey {
 public:
  // Opens `path` under HKEY_CURRENT_USER; none when it does not exist.
  static std::expected<std::optional<RegistryKey>, std::string> open(std::wstring_view path, REGSAM access);
  // Opens or creates `path` under HKEY_CURRENT_USER.
  static std::expected<RegistryKey, std::string> create(std::wstring_view path);

  RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // A REG_SZ or REG_EXPAND_SZ value as stored (no expansion); none when
  // missing. Another type is an error. `name` empty: the key's default value.
  std::expected<std::optional<std::string>, std::string> text(std::string_view name) const;
  std::expected<void, std::string> set_text(std::string_view name, std::string_view value);
  // A REG_BINARY value; none when missing.
  std::expected<std::optional<std::string>, std::string> bytes(std::string_view name) const;
  std::expected<void, std::string> set_bytes(std::string_view name, std::string_view value);
  // Removing a missing value succeeds.
  std::expected<void, std::string> remove(std::string_view name);

 private:
  explicit RegistryKey(HKEY key) : key_(key) {}
  HKEY key_ = nullptr;
};

// "HKCU\<path>": how log lines and errors name a key.
std::string registry_key_name(std::wstring_view path);

}  // namespace tvq::platform::win32
