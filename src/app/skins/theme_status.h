#pragma once
// The one picture of the skin runtime that every skin command answers and
// the front end polls: the chosen skin, the daemon's last status, whether
// Codex runs and answers on its DevTools port, and what the data folder
// holds (native backup, try-on stash, an interrupted native change).
// Gathering it never fails; a source that fails gives its field's empty
// value. It runs with every poll, so it only looks: nothing is tidied here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/native_units.h"
#include "records/settings_records.h"
#include "records/skin_runtime_records.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/theme_runtime.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// Where the status looks; the program keeps the defaults but for whether
// Codex runs, which the command layer answers.
struct ThemeStatusSources {
  std::uint16_t port = codex_debug_port;
  std::function<bool()> codex_running = [] { return false; };
  std::function<std::expected<theme::NativeThemePaths, errors::ManagerError>()> paths = [] {
    return native_theme_paths();
  };
  std::function<std::expected<std::filesystem::path, errors::ManagerError>()> tx_root = [] {
    return native_tx_root();
  };
};

// True when the folder holds an unfinished transaction that no live run
// owns, and also when the scan refuses (several of them, or a journal it
// cannot read): that is exactly when a person has to look.
bool native_recovery_required(const std::filesystem::path& tx_root);

// Takes the runtime's mutex only to copy the daemon's status.
boost::asio::awaitable<records::ThemeStatus> theme_status(ThemeRuntime& theme, const records::AppSettings& settings,
                                                          ThemeStatusSources sources = {});

}  // namespace tvq::app
