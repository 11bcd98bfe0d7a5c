#pragma once
// What a command receives besides its JSON arguments: the manager state and
// the application handle (the shell and the platform seams of the window
// that sent the call), plus the runtime its future runs on.

#include <optional>

#include "src/app/self_update/manager_feed_override.h"
#include "src/commands/async_runtime.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/skins/theme_runtime.h"
#include "src/commands/codex_launch_seams.h"
#include "src/commands/command_call.h"
#include "src/commands/windows_command_seams.h"
#include "src/lib/shell_context.h"
#include "platform/autostart.h"
#include "platform/file_pickers.h"
#include "platform/opener.h"
#include "platform/window_geometry.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

struct AppHandle {
  ShellContext& shell;
  platform::WindowGeometryLookup& geometry;
  platform::Opener& opener;
  platform::Autostart& autostart;
  // File and folder dialogs; a shell without them answers every pick with
  // nothing.
  platform::FilePickers& pickers = platform::no_file_pickers();
};

struct CommandContext {
  state::ManagerState& state;
  AppHandle app;
  AsyncRuntime& runtime;
  // Where an asynchronous command's answer is handed back.
  PostToCaller post_to_caller;
  // Read once at start; nothing outside automated test runs.
  std::optional<app::ManagerFeedOverride> manager_feed{};
  WindowsCommandSeams windows{};
  // Where the skin runtime finds Codex's DevTools port and how long its
  // waits last; tests make them small.
  app::ThemeSessionLimits skin_session{};
  CodexLaunchSeams codex_launch{};
  // How long the routing component's runs and its service's start may take
  // (the launch guard's too): the product's limits; the tests' contexts make
  // them safety nets.
  app::routing::ServiceOptions routing{};
};

}  // namespace tvq::commands
