#pragma once
// The callbacks through which the Windows install code, running in a
// blocking task, reports downloaded bytes, its phase and whether it has begun
// changing the installed Codex. They forward to the operation lock and to the
// page's "win://download-progress" event; refusals never reach the install
// code.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/core/oplock.h"
#include "src/errors/manager_error.h"
#include "platform/events.h"

namespace tvq::commands {

inline constexpr std::string_view download_progress_event = "win://download-progress";

enum class OperationEvidence : std::uint8_t { MutationStarted = 0, MutationRolledBack = 1, OutcomeAmbiguous = 2 };

// What a historical install did to Codex, as its command reads it afterwards.
enum class HistoricalEvidence : std::uint8_t {
  EvidenceUntouched = 0,
  EvidenceStarted = 1,
  EvidenceRolledBack = 2,
  EvidenceAmbiguous = 3,
};
// Shared by the historical-install command and its evidence callback.
using HistoricalEvidenceState = std::atomic<std::uint8_t>;

using ProgressCallback = std::function<void(const app::DownloadProgress&)>;
using PhaseCallback = std::function<void(app::OperationPhase)>;
using EvidenceCallback = std::function<void(OperationEvidence)>;
using SelfUpdatePolicyCallback = std::function<std::expected<void, errors::ManagerError>()>;

// Records the progress (a refusal is ignored), moves an unfinished download
// to `downloading`, and emits the event with the token as `operationId` even
// when the lock refused: the page keeps seeing a download whose token went
// stale.
void emit_operation_download_progress(platform::EventEmitter& events, const app::OperationLock& lock,
                                      std::string_view token, std::string_view event, std::uint64_t downloaded,
                                      std::uint64_t total, std::string source);

// Without a token the update flavour emits the bare progress; the historical
// flavour drops it.
enum class ProgressFlavour : std::uint8_t { Update, Historical };

// Owns its token copy and lock handle; the emitter lives as long as the app.
ProgressCallback make_progress_callback(ProgressFlavour flavour, platform::EventEmitter& events,
                                        std::optional<std::string> token, app::OperationLock lock);

// These borrow the token and the lock from the blocking task that runs the
// install call.
PhaseCallback make_phase_callback(const std::optional<std::string>& token, const app::OperationLock& lock);
EvidenceCallback make_update_evidence_callback(const std::optional<std::string>& token,
                                               const app::OperationLock& lock);
EvidenceCallback make_historical_evidence_callback(std::shared_ptr<HistoricalEvidenceState> cell,
                                                   const std::optional<std::string>& token,
                                                   const app::OperationLock& lock);

// A stored value of 4 or more reads as untouched.
HistoricalEvidence read_historical_evidence(const HistoricalEvidenceState& cell);
// Ambiguity is final; a roll-back counts only after a start.
HistoricalEvidence next_historical_evidence(HistoricalEvidence current, OperationEvidence evidence);

// Sets the shared applied flag, then applies the captured choice.
SelfUpdatePolicyCallback make_self_update_policy_callback(
    std::shared_ptr<std::atomic<std::uint8_t>> applied, const bool& block_updates,
    std::function<std::expected<void, errors::ManagerError>(bool block_updates)> apply_codex_self_update_setting);

}  // namespace tvq::commands
