#include <windows.h>

#include <fmt/format.h>

#include "platform/user_environment.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

// The per-user variables live under this key; Explorer rebuilds the
// environment of programs it starts from it once told of a change.
constexpr wchar_t environment_key[] = L"Environment";
// Running programs get this long to take the broadcast before it is dropped.
constexpr UINT broadcast_timeout_ms = 5000;

std::string failure(std::string_view step, LSTATUS status) {
  return fmt::format("{}: {}", step, win32::error_from(static_cast<DWORD>(status)).message());
}

class RegistryUserEnvironment final : public UserEnvironment {
 public:
  std::expected<VariableWrite, std::string> set_variable(std::string_view name,
                                                std::optional<std::string_view> value) override {
    auto wide_name = win32::to_utf16(name);
    if (!wide_name || wide_name->empty() || wide_name->find(L'\0') != std::wstring::npos) {
      return std::unexpected(fmt::format("invalid variable name {}", name));
    }
    if (value) {
      auto wide_value = win32::to_utf16(*value);
      if (!wide_value || wide_value->find(L'\0') != std::wstring::npos) {
        return std::unexpected(fmt::format("invalid value for {}", name));
      }
      const auto bytes = static_cast<DWORD>((wide_value->size() + 1) * sizeof(wchar_t));
      const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, environment_key, wide_name->c_str(), REG_SZ,
                                             wide_value->c_str(), bytes);
      if (status != ERROR_SUCCESS) return std::unexpected(failure("RegSetKeyValueW", status));
    } else {
      const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, environment_key, wide_name->c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(failure("RegDeleteKeyValueW", status));
      }
    }
    // A program that misses the broadcast still sees the value after the
    // next sign-in; the write above is what counts.
    const LRESULT told = SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                                             reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                                             broadcast_timeout_ms, nullptr);
    return VariableWrite{.persisted = true, .announced = told != 0};
  }
};

}  // namespace

std::shared_ptr<UserEnvironment> system_user_environment() {
  static const auto environment = std::make_shared<RegistryUserEnvironment>();
  return environment;
}

}  // namespace tvq::platform
