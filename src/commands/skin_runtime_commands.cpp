#include "src/commands/skin_runtime_commands.h"

#include <utility>

#include "records/skin_runtime_records.h"
#include "src/commands/codex_running.h"
#include "src/commands/skin_store_commands.h"

namespace tvq::commands {
namespace {

using records::AppSettings;

// A store folder whose name is not UTF-8 cannot be written into the record:
// the writer's text is the answer then.
boost::asio::awaitable<void> answer_theme_status(CommandCall& call, CommandContext& context,
                                                 const AppSettings& settings) {
  const records::ThemeStatus status =
      co_await app::theme_status(*context.state.theme_runtime, settings, theme_status_sources(context));
  auto written = records::write_theme_status(status);
  if (!written) {
    call.response.reject_text(written.error().message);
    co_return;
  }
  call.response.resolve(std::move(*written));
}

}  // namespace

app::ThemeStatusSources theme_status_sources(const CommandContext& context) {
  return app::ThemeStatusSources{.port = context.skin_session.port,
                                 .codex_running = [&state = context.state] { return is_codex_running(state); }};
}

boost::asio::awaitable<void> codex_theme_status_command(CommandCall& call, CommandContext& context) {
  co_await answer_theme_status(call, context, skin_settings(context));
}

}  // namespace tvq::commands
