#pragma once
// Whether a loaded skin can change Codex's own appearance: an apply needs a
// complete native block (its code themes included), a try-on takes what it
// can and otherwise changes only the page's look.

#include <expected>
#include <optional>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/src/theme.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// Ink on surface must reach this ratio in both variants.
inline constexpr double native_min_contrast = 4.5;

// For an apply: Engine "该主题包没有 codexTheme 原生主题块，无法完整应用"
// without the block, else Engine with the validator's display text.
std::expected<theme::NativeThemeTarget, errors::ManagerError> codex_theme_validation_error(
    const theme::LoadedTheme& skin);

// For a try-on: none without the block or when it does not validate
// leniently (logged at warn level).
std::optional<theme::NativeThemeTarget> codex_theme_usable_for_try_on(const theme::LoadedTheme& skin);

}  // namespace tvq::app
