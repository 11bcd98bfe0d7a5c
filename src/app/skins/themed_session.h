#pragma once
// The cold apply: with Codex stopped, the skin's native appearance goes into
// config.toml under a transaction, Codex comes back with the DevTools port,
// the daemon shows the skin and confirms it, and the transaction commits;
// any failure after the transaction exists rolls everything back.

#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/codex_theme.h"
#include "records/settings_records.h"
#include "src/app/skins/skin_tasks.h"
#include "src/app/skins/theme_runtime.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {
class AsyncRuntime;
}

namespace tvq::app {

// `limits.port` should equal `context.port`: the daemon and the waits look
// where Codex was started.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> run_themed_codex_session(
    commands::AsyncRuntime& runtime, ThemeRuntime& theme, SkinTaskContext context, std::filesystem::path skin_dir,
    std::string theme_id, records::AppSettings settings, theme::NativeThemeTarget target,
    ThemeSessionLimits limits = {});

}  // namespace tvq::app
