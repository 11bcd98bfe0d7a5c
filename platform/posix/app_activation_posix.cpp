/*
 * Answers each request to start a packaged app with an error, without looking at its arguments.
 */
#include "platform/app_activation.h"

namespace tvq::platform {

std::expected<std::uint32_t, AppActivationError> activate_packaged_app(std::string_view, std::string_view) {
  return std::unexpected(
      AppActivationError{AppActivationError::Step::CreateManager, "packaged apps exist only on Windows"});
}

}  // namespace tvq::platform
