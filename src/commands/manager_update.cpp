/*
 * Checks the manager's update feed and installs the offer it holds, both from a
 * ManagerUpdateContext. The check and the install each build their own updater from the context's
 * settings and configuration, so the install asks the feed again instead of relying on an earlier
 * check. The install then goes in a fixed order: compare the offer with what was confirmed, refuse
 * while an operation runs, take the signature, download into a fresh folder, look for a running
 * operation once more, and only then hand the package over. The context's functions supply the
 * busy answer, the folder and the final replacement, and a failure at any step ends the command
 * there.
 */
#include "src/commands/manager_update.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "src/app/core/staging.h"
#include "platform/stop_points.h"
#include "common/url_parse.h"
#include "common/utf8.h"
#include "src/commands/proxy_check.h"
#include "platform/program_file.h"

namespace tvq::commands {
namespace {

constexpr std::string_view log_target = "zorv_tessarin_lib::commands::manager_update";

using errors::ManagerError;


// Steps shared by both commands: the settings' proxy, then the updater.
std::expected<app::ManagerUpdater, ManagerError> prepare(const ManagerUpdateContext& context) {
  // A refused proxy ends here with its own error, before the updater configuration is used; a
  // failure to build the updater is plain text and gets wrapped as an engine error below.
  auto builder = build_manager_updater(context.settings);
  if (!builder) return std::unexpected(builder.error());
  auto updater = app::build_updater(*builder, context.config);
  if (!updater) return std::unexpected(ManagerError::engine(fmt::format("build manager updater: {}", updater.error())));
  return std::move(*updater);
}

// A context without an operation_busy function counts as free. Otherwise the reason it gives
// becomes the text of an operation_busy error, and nullopt means go on.
std::optional<ManagerError> busy(const ManagerUpdateContext& context) {
  if (!context.operation_busy) return std::nullopt;
  if (auto reason = context.operation_busy()) return ManagerError::operation_busy(std::move(*reason));
  return std::nullopt;
}

// Gives the failures that follow an accepted offer one prefix, so "create the package file: ..."
// reaches the page as "install manager update: create the package file: ...".
ManagerError install_error(std::string_view text) {
  return ManagerError::engine(fmt::format("install manager update: {}", text));
}

// Removes the download folder whatever way the install ends.
struct FolderCleanup {
  std::filesystem::path folder;
  ~FolderCleanup() {
    std::error_code ignored;
    // The error_code overload is needed because an exception leaving a destructor ends the
    // process. A failed removal goes unreported and leaves the folder behind without changing the
    // command's result.
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

// System and Direct return from the switch and never look at custom_proxy_url, so a bad address
// left in the settings does no harm in those modes. Custom breaks out to the checks below.
std::expected<app::ManagerUpdaterBuilder, ManagerError> build_manager_updater(const records::AppSettings& settings) {
  switch (settings.proxy_mode) {
    case records::ProxyMode::System:
      return app::ManagerUpdaterBuilder{net::Proxy::system()};
    case records::ProxyMode::Direct:
      return app::ManagerUpdaterBuilder{net::Proxy::direct()};
    case records::ProxyMode::Custom:
      break;
  }
  auto checked = validate_proxy_url(settings.custom_proxy_url, proxy_purpose_manager_updater);
  if (!checked) return std::unexpected(checked.error());
  // Passing the shared proxy check is not enough: the address it returned must also parse, as that
  // same string is what goes into the proxy.
  if (!common::parse_url(*checked)) {
    return std::unexpected(ManagerError::engine("invalid proxy URL: the address cannot be parsed"));
  }
  return app::ManagerUpdaterBuilder{net::Proxy::custom(std::move(*checked))};
}

std::function<std::optional<std::string>()> operation_busy_check(app::OperationLock lock) {
  // The closure owns its lock handle, so it can be called after the function that made it has
  // returned. It asks anew at each call, which lets the install use it both before and after the
  // download.
  return [lock = std::move(lock)]() -> std::optional<std::string> {
    // Nothing is known of a poisoned state: as the quit does, assume the
    // worst rather than replace the program under a running install.
    if (lock.poisoned()) return errors::OperationLockError::busy_other_process().display();
    if (auto busy = lock.busy_error()) return busy->display();
    return std::nullopt;
  };
}

ManagerUpdateContext program_manager_update_context(records::AppSettings settings, app::OperationLock lock,
                                                    const std::optional<app::ManagerFeedOverride>& feed) {
  ManagerUpdateContext context;
  context.settings = std::move(settings);
  context.config = app::program_updater_config();
  // An override replaces the endpoint and the key together, as a feed's packages have to match the
  // key they are checked with. The rest of the configuration stays as built.
  if (feed) {
    context.config.endpoint = feed->endpoint;
    context.config.public_key = feed->public_key;
  }
  context.operation_busy = operation_busy_check(std::move(lock));
  // No folder exists until the install calls this, so a plain check leaves nothing on disk.
  context.make_download_dir = [] { return app::create_staging_dir(app::StagingPrefix::ManagerUpdate); };
  context.install = [](const platform::PackageFile& package) -> std::expected<void, std::string> {
    const auto program = platform::running_program_path();
    if (!program) return std::unexpected(std::string("cannot find the running program file"));
    return platform::install_manager_package(package, *program);
  };
  return context;
}

std::expected<std::optional<records::ManagerUpdateInfo>, ManagerError> manager_check_update(
    const ManagerUpdateContext& context) {
  auto updater = prepare(context);
  if (!updater) return std::unexpected(updater.error());
  auto offer = app::check_manager_feed(*updater);
  if (!offer) return std::unexpected(ManagerError::engine(fmt::format("check manager update: {}", offer.error())));
  // Having no offer is a success with an empty optional, apart from a feed that could not be read,
  // which is an error.
  if (!*offer) return std::optional<records::ManagerUpdateInfo>{};
  return records::ManagerUpdateInfo{(*offer)->version, (*offer)->current_version, (*offer)->notes};
}

std::expected<void, ManagerError> manager_install_update(const ManagerUpdateContext& context,
                                                         std::string_view expected_version,
                                                         std::string_view expected_current_version) {
  auto updater = prepare(context);
  if (!updater) return std::unexpected(updater.error());
  auto checked = app::check_manager_feed(*updater);
  if (!checked) {
    return std::unexpected(
        ManagerError::engine(fmt::format("check manager update before install: {}", checked.error())));
  }
  if (!*checked) return std::unexpected(ManagerError::engine(std::string(no_manager_update_text)));
  const app::ManagerOffer& offer = **checked;

  // The user confirmed one offer; anything else is a new decision.
  if (offer.version != common::trim_unicode(expected_version) ||
      offer.current_version != common::trim_unicode(expected_current_version)) {
    TVQ_WARN(log_target, "manager update changed since confirmation offered={} current={}", offer.version,
             offer.current_version);
    return std::unexpected(ManagerError::stale_expectation(std::string(manager_update_changed_text)));
  }
  // Replacing the program under a running install would cut that install
  // off; no download either while one runs.
  if (auto refused = busy(context)) return std::unexpected(*refused);

  // Taken before the folder is made, so an offer whose signature cannot be used costs neither a
  // download nor a file.
  auto signature = app::offer_signature(offer);
  if (!signature) return std::unexpected(install_error(signature.error()));
  auto folder = context.make_download_dir();
  if (!folder) return std::unexpected(install_error(folder.error().text));
  // Must stay declared before `package`: locals are destroyed in reverse order, so the package
  // goes first and the folder after it. On Windows a file still held open could otherwise keep the
  // folder from being removed.
  const FolderCleanup cleanup{*folder};
  auto package = platform::PackageFile::create(*folder / platform::package_file_name());
  if (!package) return std::unexpected(install_error(fmt::format("create the package file: {}", package.error().message())));

  TVQ_INFO(log_target, "downloading manager update version={}", offer.version);
  // A download that fails or does not verify returns here, so the install step only sees a package
  // that passed.
  if (auto verified = app::download_verified_package(*updater, offer, *signature, *package); !verified) {
    return std::unexpected(install_error(verified.error()));
  }
  platform::stop_point("after manager update download");
  // The download can take long enough for an operation to begin meanwhile, so the answer from
  // before it no longer counts.
  if (auto refused = busy(context)) return std::unexpected(*refused);
  if (auto installed = context.install(*package); !installed) {
    TVQ_ERROR(log_target, "manager update install failed version={}: {}", offer.version, installed.error());
    return std::unexpected(install_error(installed.error()));
  }
  TVQ_INFO(log_target, "manager update installed version={}; restart pending", offer.version);
  return {};
}

}  // namespace tvq::commands
