#pragma once
// The switch that keeps Codex's own updater off while the manager handles
// Codex updates. It is written to the user's persistent environment (for
// Codex started from the desktop) and remembered here for the Codex
// processes the manager starts itself; the manager never changes its own
// environment, since other threads may be reading it.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/host.h"
#include "src/errors/manager_error.h"
#include "platform/user_environment.h"

namespace tvq::app {

inline constexpr std::string_view codex_self_update_variable = "CODEX_SPARKLE_ENABLED";
// The variable's value while Codex's updater is off; absent while it is on.
inline constexpr std::string_view codex_self_update_off_value = "false";

// One variable for a child process: set to `value`, or removed when absent.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvironmentChange&) const = default;
};

class CodexSelfUpdateSwitch {
 public:
  // Null means the system's user environment.
  explicit CodexSelfUpdateSwitch(std::shared_ptr<platform::UserEnvironment> user_environment = nullptr);

  // Writes the user variable; only once that succeeded does the value count
  // for child processes. Errors are of the engine kind, shown as
  // "update engine error: set user environment failed: {}".
  std::expected<void, errors::ManagerError> apply(bool disabled) const;

  // What was last applied in this process; nothing before the first apply.
  std::optional<bool> applied() const;

  // The changes to make to the environment of a Codex process the manager
  // starts: none until the switch was applied, then the variable set or
  // removed (the manager may have inherited an older value).
  std::vector<EnvironmentChange> child_environment() const;

 private:
  std::shared_ptr<platform::UserEnvironment> user_environment_;
  // Keeps the persistent value and the remembered one in the same order
  // when two changes overlap.
  mutable std::mutex apply_mutex_;
  mutable std::mutex value_mutex_;
  mutable std::optional<bool> disabled_;
};

// Sets the switch to `disabled` (Codex's updater off when true).
std::expected<void, errors::ManagerError> set_codex_self_update_env(const CodexSelfUpdateSwitch& self_update,
                                                                    bool disabled);

// Sets the switch and stores `disabled` as `disableCodexSelfUpdates` in the
// settings when it differs from what they hold. When that save fails the
// switch is put back to the stored value, so the two never disagree, and the
// save's error is returned.
std::expected<void, errors::ManagerError> apply_codex_self_update_setting(
    const CodexSelfUpdateSwitch& self_update, bool disabled, const std::optional<std::filesystem::path>& data_dir,
    const HostInfo& host);

// Puts the switch back to `previous` after a later step failed; a failure
// of that is logged, since the caller already answers an error.
void revert_codex_self_update_env(const CodexSelfUpdateSwitch& self_update, bool previous);

}  // namespace tvq::app
