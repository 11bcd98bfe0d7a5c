/*
 * Reads and writes values under per-user registry keys, holding each open key in a move-only owner
 * that closes it. Names and text cross between UTF-8 and UTF-16 at this boundary, while binary
 * values pass through unchanged. Both readers share one helper that fetches a value's type and
 * bytes, and then each checks the type it accepts. Absence travels as an empty optional inside a
 * successful result, so callers can tell it from a failure, which carries a message.
 */
#include "platform/win32/registry.h"

#include <fmt/format.h>

#include <vector>

#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform::win32 {
namespace {

// Values written or read here stay small; a larger one is refused.
constexpr DWORD value_cap = 64 * 1024;

// Registry functions return their error code instead of leaving it for GetLastError, so the status
// is passed in.
std::string failure(std::string_view what, LSTATUS status) {
  return fmt::format("{}: {}", what, error_text(static_cast<DWORD>(status)));
}

std::expected<std::wstring, std::string> value_name(std::string_view name) { return to_utf16(name); }

// The value's type and bytes; none when missing.
std::expected<std::optional<std::pair<DWORD, std::vector<BYTE>>>, std::string> read_value(HKEY key,
                                                                                        std::string_view name) {
  auto wide = value_name(name);
  if (!wide) return std::unexpected(wide.error());
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this call only reports the type and the size in bytes, which sizes the
  // allocation below.
  LSTATUS status = RegQueryValueExW(key, wide->c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(failure(fmt::format("cannot read value {}", name), status));
  // Checked before allocating: 65536 bytes still pass, 65537 are refused.
  if (size > value_cap) return std::unexpected(fmt::format("value {} is too large ({} bytes)", name, size));
  std::vector<BYTE> data(size);
  status = RegQueryValueExW(key, wide->c_str(), nullptr, &type, data.data(), &size);
  if (status != ERROR_SUCCESS) return std::unexpected(failure(fmt::format("cannot read value {}", name), status));
  // The second call sets size to what it stored, so a value that shrank between the calls leaves
  // no zero padding at the end.
  data.resize(size);
  return std::pair(type, std::move(data));
}

}  // namespace

std::expected<std::optional<RegistryKey>, std::string> RegistryKey::open(std::wstring_view path, REGSAM access) {
  HKEY key = nullptr;
  // A string_view need not end in a NUL, which the API requires, hence the copy.
  const std::wstring text(path);
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, text.c_str(), 0, access, &key);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot open " + registry_key_name(path), status));
  // Moving the temporary into the optional nulls its handle, so its destructor does not close the
  // key just opened.
  return std::optional<RegistryKey>(RegistryKey(key));
}

std::expected<RegistryKey, std::string> RegistryKey::create(std::wstring_view path) {
  HKEY key = nullptr;
  const std::wstring text(path);
  // An existing key is opened with its values kept. The access covers both the reading and the
  // writing methods.
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, text.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot create " + registry_key_name(path), status));
  return RegistryKey(key);
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // Without this test, a self-move would close the handle and then keep it.
  if (this != &other) {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (key_ != nullptr) RegCloseKey(key_);
}

std::expected<std::optional<std::string>, std::string> RegistryKey::text(std::string_view name) const {
  auto value = read_value(key_, name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  const auto& [type, data] = **value;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::unexpected(fmt::format("value {} is not text", name));
  // The division drops an odd last byte: 7 bytes give 3 characters. The view points into value's
  // buffer, so value must outlive it.
  std::wstring_view wide(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  // Stored with its terminating NUL, or without one by a careless writer.
  while (!wide.empty() && wide.back() == L'\0') wide.remove_suffix(1);
  auto narrow = to_utf8(wide);
  if (!narrow) return std::unexpected(fmt::format("value {}: {}", name, narrow.error()));
  return std::optional<std::string>(std::move(*narrow));
}

std::expected<void, std::string> RegistryKey::set_text(std::string_view name, std::string_view value) {
  auto wide_name = value_name(name);
  if (!wide_name) return std::unexpected(wide_name.error());
  auto wide = to_utf16(value);
  if (!wide) return std::unexpected(wide.error());
  // A NUL inside would cut the text short for readers that stop there, and text() would strip one
  // at the end.
  if (wide->find(L'\0') != std::wstring::npos) return std::unexpected(fmt::format("value {} holds a NUL", name));
  // Counted in bytes with the terminator: "abc" gives (3 + 1) * 2 = 8.
  const auto size = static_cast<DWORD>((wide->size() + 1) * sizeof(wchar_t));
  const LSTATUS status =
      RegSetValueExW(key_, wide_name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide->c_str()), size);
  if (status != ERROR_SUCCESS) return std::unexpected(failure(fmt::format("cannot write value {}", name), status));
  return {};
}

std::expected<std::optional<std::string>, std::string> RegistryKey::bytes(std::string_view name) const {
  auto value = read_value(key_, name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  const auto& [type, data] = **value;
  if (type != REG_BINARY) return std::unexpected(fmt::format("value {} is not binary", name));
  // The string serves as a byte container here, so zero bytes are kept and no encoding is checked.
  return std::optional<std::string>(std::string(data.begin(), data.end()));
}

std::expected<void, std::string> RegistryKey::set_bytes(std::string_view name, std::string_view value) {
  auto wide_name = value_name(name);
  if (!wide_name) return std::unexpected(wide_name.error());
  const LSTATUS status = RegSetValueExW(key_, wide_name->c_str(), 0, REG_BINARY,
                                        reinterpret_cast<const BYTE*>(value.data()), static_cast<DWORD>(value.size()));
  if (status != ERROR_SUCCESS) return std::unexpected(failure(fmt::format("cannot write value {}", name), status));
  return {};
}

std::expected<void, std::string> RegistryKey::remove(std::string_view name) {
  auto wide_name = value_name(name);
  if (!wide_name) return std::unexpected(wide_name.error());
  const LSTATUS status = RegDeleteValueW(key_, wide_name->c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(failure(fmt::format("cannot remove value {}", name), status));
  }
  return {};
}

std::string registry_key_name(std::wstring_view path) {
  // Used while building error messages, so a path that does not convert becomes "?" instead of a
  // second error.
  return "HKCU\\" + to_utf8(path).value_or(std::string("?"));
}

}  // namespace tvq::platform::win32
