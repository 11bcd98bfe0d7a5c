#pragma once
// The names of a macOS bundle swap's folders beside the installed bundle
// <parent>/<name>: the previous bundle "<name>.rollback-<id>" and the staged
// one inside "<parent>/.zorv-tessarin-staging/macos-<id>".

#include <string_view>

#include "src/app/core/staging.h"

namespace tvq::app {

// The start-up cleanup's names, so what a swap leaves is swept.
inline constexpr std::string_view mac_staging_folder_name = install_staging_folder_name;
inline constexpr std::string_view mac_staging_prefix = mac_swap_staging_prefix;
inline constexpr std::string_view mac_backup_infix = ".rollback-";

}  // namespace tvq::app
