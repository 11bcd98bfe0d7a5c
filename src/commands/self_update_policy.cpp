/*
 * Puts the earlier self-update choice back when an install fails, and folds a second failure into
 * the error the caller is about to report. The historical variant first decides from two shared
 * cells whether a restore is due, then takes the same path.
 */
#include "src/commands/self_update_policy.h"

#include <fmt/format.h>

#include <utility>

#include "src/app/windows/codex_self_update.h"
#include "src/app/core/paths.h"

namespace tvq::commands {

errors::ManagerError restore_self_update_policy_after_failure(const state::ManagerState& state, bool previous,
                                                              errors::ManagerError error) {
  return restore_self_update_policy_after_failure(state, app::manager_data_dir(), previous, std::move(error));
}

errors::ManagerError restore_self_update_policy_after_failure(const state::ManagerState& state,
                                                              const std::optional<std::filesystem::path>& data_dir,
                                                              bool previous, errors::ManagerError error) {
  auto restored = app::apply_codex_self_update_setting(state.codex_self_update, previous, data_dir, state.host);
  if (restored) return error;
  // Both texts go into one internal error, so the first failure keeps its wording but not its
  // kind.
  return errors::ManagerError::internal(
      fmt::format("{}；同时恢复安装前的 Codex 自更新策略失败：{}", error.display(), restored.error().display()));
}

errors::ManagerError restore_policy_after_failed_historical_install(
    const state::ManagerState& state, const HistoricalInstallCells& cells,
    const std::optional<records::SelfUpdatePolicyTransition>& transition, errors::ManagerError error) {
  // Without a transition there is no earlier value to go back to, and a zero `policy_applied`
  // means the choice was not applied, so the error passes through as it is.
  if (!transition || cells.policy_applied->load() == 0) return error;
  const HistoricalEvidence evidence = read_historical_evidence(*cells.evidence);
  if (evidence != HistoricalEvidence::EvidenceUntouched && evidence != HistoricalEvidence::EvidenceRolledBack) {
    return error;
  }
  return restore_self_update_policy_after_failure(state, transition->previous_disabled, std::move(error));
}

}  // namespace tvq::commands
