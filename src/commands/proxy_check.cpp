/*
 * Runs a proxy URL through the app's check and passes on its normalised form. A refusal is turned
 * into one reason text, which serves both the warn line and the returned engine error.
 */
#include "src/commands/proxy_check.h"

#include "logging/log.h"
#include "src/app/core/url_checks.h"
#include "src/commands/command_log.h"

namespace tvq::commands {

std::expected<std::string, errors::ManagerError> validate_proxy_url(std::string_view url,
                                                                    std::string_view purpose) {
  auto checked = app::check_proxy_url(url);
  if (checked) return std::move(*checked);
  const std::string_view reason = app::rejection_text(checked.error());
  TVQ_WARN(commands_log_target, "url_guard rejected {} proxy reason={}", purpose, reason);
  return std::unexpected(errors::ManagerError::engine(std::string(reason)));
}

}  // namespace tvq::commands
