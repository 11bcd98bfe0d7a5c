/*
 * Holds the one log target name that command code shares.
 */
#pragma once

#include <string_view>

namespace tvq::commands {

inline constexpr std::string_view commands_log_target = "zorv_tessarin_lib::commands";

}  // namespace tvq::commands
