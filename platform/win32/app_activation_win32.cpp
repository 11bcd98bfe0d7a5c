/*
 * Starts a packaged app through the shell's activation manager and returns its process id. Both
 * texts are converted before COM is touched; then COM is initialised, the manager created and the
 * app activated. A failure carries the step it happened in, so a caller can tell a COM problem
 * from a refused activation.
 */
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include "platform/app_activation.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {

namespace {

// {45BA127D-10A8-46EA-8AB7-56EA9078943C}
constexpr CLSID activation_manager_class = {
    0x45ba127d, 0x10a8, 0x46ea, {0x8a, 0xb7, 0x56, 0xea, 0x90, 0x78, 0x94, 0x3c}};

// The unsigned cast makes the code print as eight hex digits, such as 0x80004005, and not as a
// negative number.
std::string hresult_text(HRESULT result) {
  return fmt::format("{} (HRESULT=0x{:08X})", win32::error_text(static_cast<DWORD>(result)),
                     static_cast<std::uint32_t>(result));
}

AppActivationError failure(AppActivationError::Step step, HRESULT result) { return {step, hresult_text(result)}; }

}  // namespace

std::expected<std::uint32_t, AppActivationError> activate_packaged_app(std::string_view app_user_model_id,
                                                                       std::string_view arguments) {
  auto aumid = win32::to_utf16(app_user_model_id);
  if (!aumid) return std::unexpected(AppActivationError{AppActivationError::Step::Activate, aumid.error()});
  auto line = win32::to_utf16(arguments);
  if (!line) return std::unexpected(AppActivationError{AppActivationError::Step::Activate, line.error()});

  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A thread already in the other apartment kind can still make the call;
  // that apartment is not ours to end.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    return std::unexpected(failure(AppActivationError::Step::InitializeCom, init));
  }
  // S_FALSE, for a thread already in this kind of apartment, is a success as well and needs its
  // own CoUninitialize.
  const bool uninitialize = SUCCEEDED(init);

  // Collects the result so that every path from here reaches the clean-up at the end.
  std::expected<std::uint32_t, AppActivationError> outcome;
  IApplicationActivationManager* manager = nullptr;
  const HRESULT created = CoCreateInstance(activation_manager_class, nullptr, CLSCTX_LOCAL_SERVER,
                                           IID_IApplicationActivationManager, reinterpret_cast<void**>(&manager));
  if (FAILED(created)) {
    outcome = std::unexpected(failure(AppActivationError::Step::CreateManager, created));
  } else {
    DWORD pid = 0;
    const HRESULT activated = manager->ActivateApplication(aumid->c_str(), line->c_str(), AO_NONE, &pid);
    if (FAILED(activated)) {
      outcome = std::unexpected(failure(AppActivationError::Step::Activate, activated));
    } else {
      outcome = static_cast<std::uint32_t>(pid);
    }
    // Must come before CoUninitialize, which may unload what the pointer needs.
    manager->Release();
  }
  if (uninitialize) CoUninitialize();
  return outcome;
}

}  // namespace tvq::platform
