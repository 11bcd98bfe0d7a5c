/*
 * Turns a loaded skin's optional native block into a checked target through one shared validator,
 * strict for an apply and lenient for a try-on. A failed check stops the first with an error and
 * only downgrades the second.
 */
#include "src/app/skins/skin_native_target.h"

#include <string>
#include <utility>

#include "logging/log.h"
#include "src/app/windows/codex_install_access.h"

namespace tvq::app {

std::expected<theme::NativeThemeTarget, errors::ManagerError> codex_theme_validation_error(
    const theme::LoadedTheme& skin) {
  if (!skin.codex_theme) {
    return std::unexpected(errors::ManagerError::engine("该主题包没有 codexTheme 原生主题块，无法完整应用"));
  }
  // The final argument is what sets this call apart from the try-on's, which passes false.
  auto target = theme::validate_codex_theme(*skin.codex_theme, native_min_contrast, true);
  if (!target) return std::unexpected(errors::ManagerError::engine(target.error().display()));
  return std::move(*target);
}

std::optional<theme::NativeThemeTarget> codex_theme_usable_for_try_on(const theme::LoadedTheme& skin) {
  if (!skin.codex_theme) return std::nullopt;
  auto target = theme::validate_codex_theme(*skin.codex_theme, native_min_contrast, false);
  if (!target) {
    TVQ_WARN(codex_theme_log_target, "codexTheme 校验失败，试穿降级为仅 CSS: {}", target.error().display());
    return std::nullopt;
  }
  return std::move(*target);
}

}  // namespace tvq::app
