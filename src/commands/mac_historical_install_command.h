#pragma once
// mac_install_historical_release: an older Codex release, or a package the
// user picked, installed on a Mac under the caller's armed token (an update
// token over an installed Codex, an install token on a Mac without one). It
// reads its arguments, then refuses any host but macOS before it looks at
// `confirm` or the token. An unconfirmed call is refused before the claim,
// so the token stays usable. Around the install it holds the token's lease,
// a macOS download scope, the updater choice in force before and the
// install's evidence; a failure that switched Codex's own updater and
// changed nothing (or undid its change) puts the switch back. A build for
// Windows has none of this work: there it answers unsupported_platform
// after its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view mac_historical_confirm_refused_text = "拒绝执行：macOS 历史版本安装必须带显式 confirm";

inline auto read_mac_historical_arguments(CommandCall& call) {
  return read_arguments<Arg<"confirm", bool>, Arg<"token", std::string>, Arg<"releaseTag", std::string>,
                        Arg<"assetName", std::string>, Arg<"localPath", std::optional<std::string>>,
                        Arg<"architecture", std::string>, Arg<"blockUpdates", bool>,
                        Arg<"expectedCurrentPath", std::optional<std::string>>,
                        Arg<"expectedCurrentBuild", std::optional<std::uint64_t>>>(call);
}

boost::asio::awaitable<void> mac_install_historical_release_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
