#pragma once
// Starting a packaged (MSIX) app by its application user model id, the only
// way such an app can be started with arguments. Windows: the application
// activation manager over COM (win32/app_activation_win32.cpp); elsewhere
// there are no packaged apps and every call fails at the first step.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tvq::platform {

struct AppActivationError {
  // Setting up COM on the thread, creating the manager, the activation.
  enum class Step : std::uint8_t { InitializeCom, CreateManager, Activate };
  Step step = Step::Activate;
  std::string os_text;
};

// The started app's process id. `arguments` reaches the app as its command
// line, unchanged.
std::expected<std::uint32_t, AppActivationError> activate_packaged_app(std::string_view app_user_model_id,
                                                                       std::string_view arguments);

}  // namespace tvq::platform
