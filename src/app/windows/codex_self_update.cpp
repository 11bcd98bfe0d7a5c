/*
 * Turns Codex's updater off or on through one user environment variable, and keeps the applied
 * value in memory for processes started later. CodexSelfUpdateSwitch::apply writes the variable
 * first and the memory second. apply_codex_self_update_setting adds the settings file as a third
 * place and undoes the switch when saving fails.
 */
#include "src/app/windows/codex_self_update.h"

#include <fmt/format.h>

#include <utility>

#include "logging/log.h"
#include "src/app/core/settings_store.h"

namespace tvq::app {
namespace {

constexpr std::string_view codex_self_update_log = "zorv_tessarin_lib::app::codex_self_update";

}  // namespace

CodexSelfUpdateSwitch::CodexSelfUpdateSwitch(std::shared_ptr<platform::UserEnvironment> user_environment)
    : user_environment_(user_environment ? std::move(user_environment) : platform::system_user_environment()) {}

std::expected<void, errors::ManagerError> CodexSelfUpdateSwitch::apply(bool disabled) const {
  // This lock is held through the system write, while value_mutex_ covers only the assignment.
  // Readers of applied() therefore never wait for a slow environment write.
  std::lock_guard apply_lock(apply_mutex_);
  const std::optional<std::string_view> value =
      disabled ? std::optional(codex_self_update_off_value) : std::nullopt;
  auto written = user_environment_->set_variable(codex_self_update_variable, value);
  // Leaving here keeps the remembered value as it was, matching the variable that was not written.
  if (!written) {
    return std::unexpected(errors::ManagerError::engine(fmt::format("set user environment failed: {}", written.error())));
  }
  {
    std::lock_guard value_lock(value_mutex_);
    disabled_ = disabled;
  }
  // A failed broadcast is only a warning, since the variable itself has been written.
  if (!written->announced) TVQ_WARN(codex_self_update_log, "broadcast Windows environment change failed");
  TVQ_INFO(codex_self_update_log, "codex self-update switch {}={} persisted={}", codex_self_update_variable,
           disabled ? codex_self_update_off_value : "<removed>", written->persisted);
  return {};
}

std::optional<bool> CodexSelfUpdateSwitch::applied() const {
  std::lock_guard lock(value_mutex_);
  return disabled_;
}

// Before any apply the list is empty and the child's variable is left alone. After apply(true) it
// holds the name with "false", after apply(false) the name with no value.
std::vector<EnvironmentChange> CodexSelfUpdateSwitch::child_environment() const {
  const std::optional<bool> disabled = applied();
  if (!disabled) return {};
  if (*disabled) return {{std::string(codex_self_update_variable), std::string(codex_self_update_off_value)}};
  return {{std::string(codex_self_update_variable), std::nullopt}};
}

std::expected<void, errors::ManagerError> set_codex_self_update_env(const CodexSelfUpdateSwitch& self_update,
                                                                    bool disabled) {
  return self_update.apply(disabled);
}

void revert_codex_self_update_env(const CodexSelfUpdateSwitch& self_update, bool previous) {
  // Going through apply puts back the remembered value together with the variable.
  if (auto reverted = self_update.apply(previous); !reverted) {
    TVQ_ERROR(codex_self_update_log, "failed to put back codex self-update switch disabled={} error={}", previous,
              reverted.error().display());
  }
}

std::expected<void, errors::ManagerError> apply_codex_self_update_setting(
    const CodexSelfUpdateSwitch& self_update, bool disabled, const std::optional<std::filesystem::path>& data_dir,
    const HostInfo& host) {
  records::AppSettings settings = load_settings(data_dir, host).settings;
  if (auto applied = set_codex_self_update_env(self_update, disabled); !applied) return applied;
  // The switch was applied above even when the settings already agree, because the variable or the
  // memory may not; only the save is skipped.
  if (settings.disable_codex_self_updates == disabled) return {};
  // Kept before the field is overwritten, for the way back: with false stored and true asked, a
  // failed save applies false again and removes the variable.
  const bool stored = settings.disable_codex_self_updates;
  settings.disable_codex_self_updates = disabled;
  normalize_settings(settings, host);
  if (auto saved = save_settings(settings, data_dir); !saved) {
    revert_codex_self_update_env(self_update, stored);
    return saved;
  }
  return {};
}

}  // namespace tvq::app
