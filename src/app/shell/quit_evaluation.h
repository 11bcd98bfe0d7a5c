#pragma once
// The quit gate's evaluation: what the operation lock and `confirmClose` say
// about ending the program now, and, when it may end, the preparation for
// it (an unclaimed lease let go, downloads asked to stop, the quit marked
// approved). Decision and preparation happen under the lock's mutex, so no
// command can claim the lease or move the phase in between.

#include <functional>

#include "src/app/core/oplock.h"
#include "src/app/shell/quit_decision.h"
#include "src/app/shell/shell.h"

namespace tvq::app {

inline constexpr std::string_view mac_update_log_target = "zorv_tessarin_lib::app::mac_update";
inline constexpr std::string_view win_update_log_target = "zorv_tessarin_lib::app::win_update";

// `confirmed`: the user already agreed to quit, so a confirm decision
// prepares the end as an allow does. Confirm without it, and any block,
// change nothing.
QuitDecision evaluate_quit_request(const OperationLock& lock, bool confirm_close, bool confirmed,
                                   ShellFlags& flags);

// The decision of this moment: allow at once once a quit was approved
// (nothing is read then), else the evaluation with `confirmClose` as
// `read_confirm_close` gives it.
QuitDecision current_quit_decision(const OperationLock& lock, ShellFlags& flags,
                                   const std::function<bool()>& read_confirm_close,
                                   bool confirmed);

}  // namespace tvq::app
