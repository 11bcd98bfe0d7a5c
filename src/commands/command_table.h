#pragma once
// The program's whole command surface: every name the page may call, whether
// it runs on the caller's thread (sync) or as a future on the async runtime
// (async), and the function that runs it.

#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_call.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

enum class CommandKind : std::uint8_t { Sync, Async };

// Reads the arguments, runs the body and answers before it returns.
using SyncHandler = void (*)(CommandCall& call, CommandContext& context);
// The future of an async command; it answers exactly once.
using AsyncHandler = boost::asio::awaitable<void> (*)(CommandCall& call, CommandContext& context);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

inline constexpr std::size_t command_count = 104;

// Exact, case-sensitive match; null for a name the program does not know.
const CommandEntry* find_command(std::string_view name);

// Every entry, ordered by name length and then bytes.
std::span<const CommandEntry> command_table();

}  // namespace tvq::commands
