#pragma once
// The names of a macOS bundle swap's folders beside the installed bundle
// <parent>/<name>: the previous bundle "<name>.rollback-<id>" and the staged
// one inside "<parent>/.zorv-tessarin-staging/macos-<id>".

#include <string_view>

namespace tvq::app {

inline constexpr std::string_view mac_staging_folder_name = ".zorv-tessarin-staging";
inline constexpr std::string_view mac_staging_prefix = "macos-";
inline constexpr std::string_view mac_backup_infix = ".rollback-";

}  // namespace tvq::app
