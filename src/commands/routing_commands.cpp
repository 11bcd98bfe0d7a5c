#include "src/commands/routing_commands.h"

#include <string>
#include <utility>

#include "records/routing_status_records.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/routing/quorix_status.h"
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

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> quorix_status_command(CommandCall& call, CommandContext& context) {
  auto collect = [] { return app::routing::status_now(); };
  answer_status(call, joined(co_await run_blocking(context.runtime, std::move(collect))));
}

boost::asio::awaitable<void> quorix_start_command(CommandCall& call, CommandContext& context) {
  if (auto idle = ensure_no_install_running(context.state); !idle) {
    call.response.reject_error(idle.error());
    co_return;
  }
  auto start = [] { return app::routing::start_service(); };
  answer_status(call, joined(co_await run_blocking(context.runtime, std::move(start))));
}

boost::asio::awaitable<void> quorix_check_route_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"routeId", std::string>, Arg<"model", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  auto check = [route_id = std::get<0>(*args), model = std::get<1>(*args)] {
    return app::routing::check_route(route_id, model);
  };
  auto checked = joined(co_await run_blocking(context.runtime, std::move(check)));
  if (!checked) {
    reject_manager_error(call.response, checked.error());
    co_return;
  }
  call.response.resolve(records::write_route_availability(*checked));
}

}  // namespace tvq::commands
