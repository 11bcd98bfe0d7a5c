#pragma once
// retry_ancillary: repeats the after-steps a finished operation reported as
// failed. Erasing the user data needs a confirmation and the lease of an
// armed uninstall token; every other retry runs under an adopt guard. The
// guard or lease is held for the whole retry.

#include <string_view>

#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view purge_confirm_required_text = "清除用户数据需要二次确认（confirm=true）";
inline constexpr std::string_view purge_token_required_text = "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）";

void retry_ancillary_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
