/*
 * Answers the routing commands by running the app's routing functions on the blocking pool. A
 * typical change reads its arguments, checks that no install is running, awaits the task and
 * answers with the resulting status or its error. Tasks carry their own copies of the routing
 * options and arguments, since they run on another thread while the coroutine is suspended. The
 * call and context are held by reference throughout, so both must outlive the coroutine.
 */
#include "src/commands/routing_commands.h"

#include <string>
#include <utility>

#include "records/routing_status_records.h"
#include "records/routing_input_records.h"
#include "src/app/routing/browser_sign_in.h"
#include "src/app/routing/component_install.h"
#include "src/app/routing/connection_code.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_sync.h"
#include "src/app/routing/relay_payload.h"
#include "src/app/routing/route_editing.h"
#include "src/app/routing/route_save.h"
#include "src/commands/argument_readers.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/respond.h"

namespace tvq::commands {
namespace {

using StatusOutcome = std::expected<records::QuorixStatus, errors::ManagerError>;

void answer_status(CommandCall& call, const StatusOutcome& status) {
  if (!status) return reject_manager_error(call.response, status.error());
  call.response.resolve(records::write_quorix_status(*status));
}

// The busy check, then the body on the blocking pool.
template <class Body>
boost::asio::awaitable<void> run_routing_change(CommandCall& call, CommandContext& context, Body body) {
  // This runs before the task is queued, so a refused change touches nothing. The guard's error
  // already has the form the channel takes, hence reject_error instead of reject_manager_error.
  if (auto idle = ensure_no_install_running(context.state); !idle) {
    call.response.reject_error(idle.error());
    co_return;
  }
  // The await yields two layers, the pool's own result around the body's outcome; joined folds
  // them into one, so a failure of either is answered the same way.
  answer_status(call, joined(co_await run_blocking(context.runtime, std::move(body))));
}

// Arguments `routeId` and `model`, then the change.
template <class Edit>
boost::asio::awaitable<void> run_route_edit(CommandCall& call, CommandContext& context, Edit edit) {
  // Arguments are read before the busy check in run_routing_change, so a malformed call is refused
  // as such even while an install runs.
  auto args = read_arguments<Arg<"routeId", std::string>, Arg<"model", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // The strings are copied into the closure and live as long as it does, which is what lets the
  // edit functions take them by reference on the pool thread.
  auto body = [edit, route_id = std::get<0>(*args), model = std::get<1>(*args)] { return edit(route_id, model); };
  co_await run_routing_change(call, context, std::move(body));
}

// The run options are set twice, at the top level and inside the service options, so that
// installing and starting the service use the same ones. Other fields keep their defaults.
app::routing::InstallSettings install_settings(const app::routing::ServiceOptions& routing) {
  app::routing::InstallSettings settings;
  settings.run = routing.run;
  settings.service = routing;
  return settings;
}

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> quorix_status_command(CommandCall& call, CommandContext& context) {
  // There is no busy check here, so the status can still be asked for while an install runs.
  auto collect = [run = context.routing.run] { return app::routing::status_now(run); };
  answer_status(call, joined(co_await run_blocking(context.runtime, std::move(collect))));
}

boost::asio::awaitable<void> quorix_start_command(CommandCall& call, CommandContext& context) {
  // These are the steps of run_routing_change written out; a change to the busy rule there has to
  // be made here as well.
  if (auto idle = ensure_no_install_running(context.state); !idle) {
    call.response.reject_error(idle.error());
    co_return;
  }
  auto start = [options = context.routing] { return app::routing::start_service(options); };
  answer_status(call, joined(co_await run_blocking(context.runtime, std::move(start))));
}

boost::asio::awaitable<void> quorix_install_command(CommandCall& call, CommandContext& context) {
  // The settings are built inside the task from a copy of the routing options, so nothing on the
  // pool thread reads the context.
  auto install = [routing = context.routing] { return app::routing::install_component(install_settings(routing)); };
  co_await run_routing_change(call, context, std::move(install));
}

boost::asio::awaitable<void> quorix_check_route_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"routeId", std::string>, Arg<"model", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // Checking a route skips the busy check, unlike selecting or removing one.
  auto check = [route_id = std::get<0>(*args), model = std::get<1>(*args), run = context.routing.run] {
    return app::routing::check_route(route_id, model, run);
  };
  auto checked = joined(co_await run_blocking(context.runtime, std::move(check)));
  if (!checked) {
    reject_manager_error(call.response, checked.error());
    co_return;
  }
  // The answer is a route availability record, not the status, so answer_status does not fit and
  // the error branch is written out above.
  call.response.resolve(records::write_route_availability(*checked));
}

boost::asio::awaitable<void> quorix_save_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"input", records::QuorixConfigInput>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // The input is moved out of the parsed arguments, which must not be used after this line.
  auto save = [input = std::get<0>(std::move(*args)), run = context.routing.run] {
    return app::routing::save_routes(input, run);
  };
  co_await run_routing_change(call, context, std::move(save));
}

boost::asio::awaitable<void> quorix_sync_command(CommandCall& call, CommandContext& context) {
  auto sync = [run = context.routing.run] { return app::routing::sync_component(run); };
  co_await run_routing_change(call, context, std::move(sync));
}

boost::asio::awaitable<void> quorix_restore_command(CommandCall& call, CommandContext& context) {
  auto restore = [run = context.routing.run] { return app::routing::restore_backup(run); };
  co_await run_routing_change(call, context, std::move(restore));
}

boost::asio::awaitable<void> quorix_select_route_command(CommandCall& call, CommandContext& context) {
  // The edit gets its two strings from run_route_edit and captures only the run options; it is
  // copied into the task, so it must stay copyable.
  auto edit = [run = context.routing.run](const std::string& route_id, const std::string& model) {
    return app::routing::select_route(route_id, model, run);
  };
  co_await run_route_edit(call, context, edit);
}

boost::asio::awaitable<void> quorix_remove_model_command(CommandCall& call, CommandContext& context) {
  auto edit = [run = context.routing.run](const std::string& route_id, const std::string& model) {
    return app::routing::remove_model(route_id, model, run);
  };
  co_await run_route_edit(call, context, edit);
}

boost::asio::awaitable<void> quorix_connect_zorv_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"code", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // The code text is moved into the task, and the install settings are nested in the connect
  // settings there.
  auto connect = [text = std::get<0>(std::move(*args)), routing = context.routing] {
    app::routing::ConnectSettings settings;
    settings.install = install_settings(routing);
    return app::routing::connect_with_code(text, settings);
  };
  co_await run_routing_change(call, context, std::move(connect));
}

// The window comes back to the front whatever the sign-in's outcome: the
// user left it for the browser. Each step's failure is of no consequence.
void bring_back_main_window(platform::WindowLookup& windows) {
  const auto window = windows.main_window();
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

boost::asio::awaitable<void> quorix_connect_zorv_oauth_command(CommandCall& call, CommandContext& context) {
  if (auto idle = ensure_no_install_running(context.state); !idle) {
    call.response.reject_error(idle.error());
    co_return;
  }
  // The opener is captured as a pointer, not copied, so the app's opener has to outlive the task;
  // the routing options are a copy as elsewhere.
  auto connect = [opener = &context.app.opener, routing = context.routing] {
    app::routing::BrowserSignInSettings settings;
    settings.install = install_settings(routing);
    return app::routing::connect_with_browser(*opener, settings);
  };
  // The two layers are kept apart here instead of being folded with joined. An outer error means
  // the task delivered no sign-in outcome, and the window is left alone; a sign-in that ran and
  // failed is an inner error, which still brings the window back before it is answered.
  auto joined_outcome = co_await run_blocking(context.runtime, std::move(connect));
  if (!joined_outcome) {
    reject_manager_error(call.response, joined_outcome.error());
    co_return;
  }
  bring_back_main_window(context.app.shell.windows);
  answer_status(call, *joined_outcome);
}

boost::asio::awaitable<void> quorix_disconnect_zorv_command(CommandCall& call, CommandContext& context) {
  // Signing out goes through run_routing_change, so it too is refused while an install is running.
  auto sign_out = [run = context.routing.run] { return app::routing::sign_out(run); };
  co_await run_routing_change(call, context, std::move(sign_out));
}

}  // namespace tvq::commands
