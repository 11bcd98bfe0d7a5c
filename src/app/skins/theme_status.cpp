/*
 * Builds the status answer by asking each source in turn and leaving a field at its default when
 * its source fails.
 */
#include "src/app/skins/theme_status.h"

#include <utility>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "src/app/skins/skin_store.h"
#include "src/app/skins/try_on_stash.h"

namespace tvq::app {

bool native_recovery_required(const std::filesystem::path& tx_root) {
  // The running apply's or try-on's own transaction is not one to recover.
  const auto found = theme::peek_abandoned_transaction(tx_root);
  return !found || found->has_value();
}

boost::asio::awaitable<records::ThemeStatus> theme_status(ThemeRuntime& theme, const records::AppSettings& settings,
                                                          ThemeStatusSources sources) {
  records::ThemeStatus status;
  // The fields are read one after another with suspensions between them, not as one atomic
  // snapshot: if Codex starts after this probe, cdp_ready can be false while codex_running is
  // true.
  status.cdp_ready = co_await theme::devtools_port_ready(sources.port);
  if (const auto paths = sources.paths()) status.native_backup_present = theme::native_backup_exists(*paths);
  if (const auto root = sources.tx_root()) status.recovery_required = native_recovery_required(*root);
  status.supported = true;
  status.active_theme = settings.codex_theme;
  status.daemon = co_await read_daemon_status(theme);
  // Called without a check, as are the other sources: an empty std::function here would throw, so
  // a caller replacing one must supply a callable.
  status.codex_running = sources.codex_running();
  if (auto store = theme_store_dir(settings)) status.store_dir = std::move(*store);
  status.try_on_stash = read_try_on_stash().has_value();
  co_return status;
}

}  // namespace tvq::app
