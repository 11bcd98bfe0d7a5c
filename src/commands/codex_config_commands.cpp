/*
 * Serves the Codex configuration commands in two ways. Commands that read or change the
 * configuration go through run_config_command, which optionally refuses during an install, checks
 * whether Codex is running, calls the given body and answers with the snapshot it returns. The
 * model lists are fetched on the blocking pool instead, and answer_models unwraps their two layers
 * of errors. Validation needs neither path and answers directly.
 */
#include "src/commands/codex_config_commands.h"

#include <string>

#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/codex_config_forms.h"
#include "src/app/codex_config/codex_config_ops.h"
#include "src/app/codex_config/codex_model_list.h"
#include "src/app/codex_config/codex_config_snapshot.h"
#include "src/app/codex_config/codex_image_relay.h"
#include "src/commands/codex_running.h"
#include "src/commands/argument_readers.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/respond.h"
#include "src/errors/command_error.h"

namespace tvq::commands {
namespace {

// A task that could not finish and the fetch's own failure answer alike.
void answer_models(CommandCall& call,
                   std::expected<std::expected<app::ModelIds, errors::ManagerError>, errors::ManagerError> outcome) {
  // The outer error has to be checked first, since the inner result exists only if the task
  // finished.
  if (!outcome) return reject_manager_error(call.response, outcome.error());
  respond_with(call.response, *outcome);
}

}  // namespace

// The body is called before this function returns, which is what lets callers pass lambdas that
// capture their local arguments by reference. Storing the body for later would leave those
// references dangling.
void run_config_command(CommandCall& call, CommandContext& context, bool refuse_while_busy, const ConfigBody& body) {
  if (refuse_while_busy) {
    // Checked before the body runs, so a refused command changes nothing.
    if (auto idle = ensure_no_install_running(context.state); !idle) return call.response.reject_error(idle.error());
  }
  // Sampled once, before the body, so the flag describes the moment before any change is made.
  const bool running = is_codex_running(context.state);
  auto snapshot = body(running);
  // The body fails with a ManagerError, which is converted here; the busy check above already
  // yields an error that can be rejected as it is.
  if (!snapshot) return call.response.reject_error(errors::from_manager_error(snapshot.error()));
  call.response.resolve(records::write_codex_config_snapshot(*snapshot));
}

void codex_config_validate_command(CommandCall& call, CommandContext&) {
  auto args = read_arguments<Arg<"raw", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  // The verdict on the text is resolved as a result, whatever it is; only unreadable arguments
  // reject the call.
  call.response.resolve(records::write_config_validation(app::validate_config(std::get<0>(*args))));
}

void codex_config_get_command(CommandCall& call, CommandContext& context) {
  // Reading passes false, so the configuration can still be shown while an install is running.
  run_config_command(call, context, false, &app::get_config);
}

void codex_config_save_raw_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"raw", std::string>>(call);
  // Bad arguments are rejected before the busy check, so they are reported even while an install
  // is running.
  if (!args) return call.response.reject_text(args.error());
  run_config_command(call, context, true, [&](bool running) { return app::save_raw_config(std::get<0>(*args), running); });
}

void codex_config_restore_backup_command(CommandCall& call, CommandContext& context) {
  // With no arguments to bind, the function itself serves as the body and receives just the
  // running flag.
  run_config_command(call, context, true, &app::restore_codex_config_backup);
}

void codex_config_set_api_key_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"apiKey", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  run_config_command(call, context, true, [&](bool running) { return app::set_api_key(std::get<0>(*args), running); });
}

void codex_config_delete_api_key_command(CommandCall& call, CommandContext& context) {
  run_config_command(call, context, true, &app::delete_api_key);
}

void codex_config_save_basic_command(CommandCall& call, CommandContext& context) {
  // The JSON object is parsed by the reader registered for this record in argument_readers.h, so a
  // malformed form is rejected before the body is built.
  auto args = read_arguments<Arg<"input", records::CodexBasicConfigInput>>(call);
  if (!args) return call.response.reject_text(args.error());
  run_config_command(call, context, true,
                     [&](bool running) { return app::save_basic_config(std::get<0>(*args), running); });
}

void codex_config_upsert_mcp_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"input", records::CodexMcpServerInput>>(call);
  if (!args) return call.response.reject_text(args.error());
  run_config_command(call, context, true,
                     [&](bool running) { return app::upsert_mcp_server(std::get<0>(*args), running); });
}

void codex_config_delete_mcp_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"name", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  run_config_command(call, context, true,
                     [&](bool running) { return app::delete_mcp_server(std::get<0>(*args), running); });
}

void codex_config_set_image_generation_api_key_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"apiKey", std::string>, Arg<"model", std::string>, Arg<"baseUrl", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  run_config_command(call, context, true, [&](bool running) {
    // The names follow the order of the Arg list above. All three are strings, so swapping two of
    // them would still compile and would store values under the wrong setting.
    const auto& [key, model, base_url] = *args;
    return app::set_image_generation(key, model, base_url, running);
  });
}

void codex_config_delete_image_generation_api_key_command(CommandCall& call, CommandContext& context) {
  run_config_command(call, context, true, &app::delete_image_generation_key);
}

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> codex_config_fetch_models_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"baseUrl", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // The closure owns the URL text, because it runs on a pool thread while this coroutine is
  // suspended.
  auto fetch = [base_url = std::get<0>(std::move(*args))] { return app::fetch_models(base_url); };
  answer_models(call, co_await run_blocking(context.runtime, std::move(fetch)));
}

boost::asio::awaitable<void> codex_config_fetch_image_models_command(CommandCall& call, CommandContext& context) {
  auto fetch = [] { return app::fetch_image_models(); };
  answer_models(call, co_await run_blocking(context.runtime, std::move(fetch)));
}

}  // namespace tvq::commands
