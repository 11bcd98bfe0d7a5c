#pragma once
// What the Windows command futures share: the platform gate, the inputs of
// the commands that read the release feed (gathered in one fixed order from
// one reading of settings.json), and the one answer at the end, where a
// ManagerError first becomes the error record. Arguments are read by each
// command before the gate; locks are released before the answer is sent.

#include <expected>
#include <string>
#include <utility>

#include "codex-win-engine/src/download.h"
#include "src/app/core/host.h"
#include "src/app/windows/windows_update_context.h"
#include "src/commands/command_call.h"
#include "src/commands/respond.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

// unsupported_platform on any host but Windows; nothing else is touched.
std::expected<void, errors::ManagerError> require_windows(const state::ManagerState& state);

struct WindowsFeedInputs {
  app::ReleaseFeedUrls feed;
  app::WindowsUpdateContext context;
  std::string install_mode;
  win_engine::DownloadProxy proxy;
};

// The feed, the update context, the install mode and the download proxy, in
// that order: the first refusal (a custom source, then a custom proxy) is
// the answer.
std::expected<WindowsFeedInputs, errors::ManagerError> gather_feed_inputs(const state::ManagerState& state);

// Answers a body's outcome: `write` turns the value into its JSON text.
template <class T, class Write>
void answer_outcome(ResponseChannel& response, const std::expected<T, errors::ManagerError>& outcome, Write write) {
  if (!outcome) return reject_manager_error(response, outcome.error());
  response.resolve(write(*outcome));
}

}  // namespace tvq::commands
