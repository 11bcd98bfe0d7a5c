#pragma once
// The commands of the release picker: the catalogue of older releases for
// an architecture, the check of a package the user picked on disk, and the
// Windows install of either under the caller's armed token. The install
// claims the token's lease after its argument gates (so a refused call
// leaves the token claimable), restores Codex's self-update switch when a
// failed install changed nothing, and records the completion before it
// answers.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/app/core/install_common.h"
#include "src/app/windows/release_listing.h"
#include "src/commands/command_context.h"
#include "src/commands/operation_guards.h"
#include "src/commands/update_context.h"

namespace tvq::commands {

inline constexpr std::string_view historical_confirm_refused_text = "拒绝执行：Windows 历史版本安装必须带显式 confirm";

// "不支持的安装包架构：{}（仅支持 arm64 / x64）" with the text as given.
errors::ManagerError unsupported_architecture(std::string_view given);

// The architecture gates every picker and install command passes first: a
// known text, then a package this host can run.
std::expected<records::ReleaseArch, errors::ManagerError> historical_package_architecture(
    const state::ManagerState& state, const std::string& given);

// The gates of an older release's install once its platform is right: an
// unconfirmed call is refused with `unconfirmed_text` before the claim (so
// the armed token stays usable), then the architecture, then the token's
// lease is claimed. Nothing when the call was answered.
struct HistoricalClaim {
  DestructiveLease lease;
  records::ReleaseArch architecture;
};
std::optional<HistoricalClaim> claim_historical_install(CommandCall& call, const state::ManagerState& state,
                                                       bool confirm, std::string token,
                                                       const std::string& architecture_text,
                                                       std::string_view unconfirmed_text);

// The release code's text fetch: the listing flavour (any host's fetch of
// the platform, with the command's proxy) and the historical-install
// flavour (Windows only). A failed fetch is the engine's display text.
app::ReleaseTextFetcher listing_text_fetcher(const state::ManagerState& state, const TargetProxy& proxy);
app::ReleaseTextFetcher historical_text_fetcher(const win_engine::DownloadProxy& proxy);

boost::asio::awaitable<void> historical_release_catalog_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> historical_pick_local_package_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_install_historical_release_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
