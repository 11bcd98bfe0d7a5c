/*
 * Installs a chosen Codex release, or a package file the user picked, over the present app or as a
 * fresh install. install_mac_historical_release first checks that the installed app is still the
 * one confirmed, has obtain_package put the package in the download cache, unpacks it in staging,
 * and runs check_unpacked_bundle on the result. The installed app is checked a second time before
 * it is closed and the bundle swapped in, because downloading and unpacking take time. The build
 * and version read from the staged bundle travel on as the expectation for the swap.
 */
#include "src/app/macos/mac_historical_install.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/sys.h"
#include "logging/log.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/install_common.h"
#include "src/app/core/package_length.h"
#include "src/app/macos/mac_install.h"
#include "src/app/macos/mac_package_inspect.h"
#include "src/app/macos/mac_perform.h"
#include "src/app/macos/macos_version.h"
#include "src/app/windows/release_selection.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_historical_install.h"
#include "src/app/windows/win_stage.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::ReleaseArch;
using records::ReleaseFormat;

constexpr std::string_view mac_historical_log = "zorv_tessarin_lib::app::mac_update";
constexpr std::string_view local_signed_prefix = "local-signed-";

std::unexpected<ManagerError> historical_stale(std::string text) {
  return std::unexpected(ManagerError::stale_expectation(std::move(text)));
}

// Reads the shared cancel flag. It is asked between steps and handed to copy_package_file as a
// callback; the installer asks it last just before the verify phase.
std::expected<void, ManagerError> not_cancelled() {
  if (MAC_DOWNLOAD_CANCEL_REQUESTED.load()) return std::unexpected(ManagerError::engine("download cancelled"));
  return {};
}

// The installed Codex, which must still be the one the user confirmed:
// none for a fresh install.
std::expected<std::optional<records::InstalledMacCodex>, ManagerError> confirmed_current(
    const MacPerformEnv& env, const MacHistoricalInstall& request) {
  auto installed = detect_macos_codex(env.update.tools);
  // With an app found, both path and build must equal the confirmed ones, and an unset expectation
  // equals nothing. With none found, both expectations must be unset. So a confirmed build 100
  // that is now 101 is stale, and so is an app that appeared before a fresh install.
  const bool same = installed ? request.expected_current_path == installed->path &&
                                    request.expected_current_build == installed->build
                              : !request.expected_current_path && !request.expected_current_build;
  if (same) return installed;
  const std::string found = installed ? fmt::format("{} build {}", installed->path, installed->build) : "none";
  const std::string expected =
      request.expected_current_path
          ? fmt::format("{} build {}", *request.expected_current_path,
                        request.expected_current_build ? std::to_string(*request.expected_current_build) : "?")
          : "none";
  return historical_stale(fmt::format(
      "macOS Codex changed before install (expected current {}, found {}); please re-check and confirm again.",
      expected, found));
}

// The release's asset in the download cache, downloaded unless a checked
// copy is already there; the file's digest must be the release's.
std::expected<fs::path, ManagerError> obtain_release_package(const MacPerformEnv& env,
                                                             const ReleasePackageSelection& selection) {
  // Checked before anything is fetched; a size equal to the limit still passes.
  if (selection.size == 0 || selection.size > package_size_limit) {
    return std::unexpected(ManagerError::engine(fmt::format("安装包大小 {} 超出允许范围", selection.size)));
  }
  auto cached = download_cache_path(selection.download_url, selection.asset_name);
  if (!cached) return std::unexpected(std::move(cached.error()));
  const MacUpdateEnv update = mac_download_with_stop_point(env);
  if (reusable_cached_package(*cached, selection.size, selection.sha256)) {
    TVQ_INFO(mac_historical_log, "macOS historical install reuses the cached package path={}",
             platform::path_to_utf8(*cached));
    // A reused package reports itself as fully transferred, so progress shows size out of size at
    // once.
    if (update.on_progress) {
      update.on_progress(selection.size, selection.size, url_authority(selection.download_url).value_or(""));
    }
    return *cached;
  }
  // += extends the name instead of adding a folder: Codex.zip becomes Codex.zip.part beside it.
  // The cached name is given only after the digest matches, so a half-finished download never
  // carries it.
  const fs::path part = fs::path(*cached) += ".part";
  if (auto fetched = download_mac_file(update, selection.download_url, selection.size, part); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  std::error_code ec;
  // The part file is dropped on a wrong digest; the result of the removal is ignored, as the
  // digest error is what the caller gets.
  if (auto digest = verify_package_sha256(part, selection.sha256); !digest) {
    fs::remove(part, ec);
    return std::unexpected(std::move(digest.error()));
  }
  fs::rename(part, *cached, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::unexpected(ManagerError::internal(fmt::format("保存下载的安装包失败: {}", ec.message())));
  }
  return *cached;
}

// The picked file copied into the download cache: measured first, then at
// most that many bytes copied, which must all arrive. Only the copy is read
// from here on; the user's file is never changed.
std::expected<fs::path, ManagerError> copy_picked_package(const MacPerformEnv& env, const fs::path& local,
                                                          std::string_view asset_name, std::string_view kind) {
  const auto measured = measure_package_file(local, package_size_limit);
  if (!measured || !measured->acceptable) {
    return std::unexpected(
        ManagerError::engine(fmt::format("本地安装包大小 {} 超出允许范围", measured ? measured->bytes : 0)));
  }
  const std::uint64_t size = measured->bytes;
  auto copy = local_package_copy_path(local, asset_name);
  if (!copy) return std::unexpected(std::move(copy.error()));
  const MacUpdateEnv update = mac_download_with_stop_point(env);
  const auto sink = [&](std::uint64_t copied) {
    if (update.on_progress) update.on_progress(copied, size, std::string(asset_name));
  };
  auto copied = copy_package_file(local, *copy, size, sink, not_cancelled, kind);
  // A copy that ends short is treated as a changed file: 1000 bytes measured and 900 copied gives
  // a stale error. Removal of the partial copy is tried before either error is returned, and the
  // failed case leaves first because `copied` then holds no number to show.
  if (!copied || *copied != size) {
    std::error_code ec;
    fs::remove(*copy, ec);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return historical_stale(fmt::format("本地安装包在确认后发生变化（大小 {} → {}），请重新选择", size, *copied));
  }
  return *copy;
}

// The unpacked bundle's checks, in order: the gate, the architecture the
// user chose and this Mac runs, the minimum macOS, the chosen version. What
// the swapped-in bundle must report again.
std::expected<MacBundleExpectation, ManagerError> check_unpacked_bundle(const MacPerformEnv& env,
                                                                        const fs::path& bundle, ReleaseArch chosen,
                                                                        std::string_view version, bool local) {
  const auto& tools = env.update.tools;
  // Comes first, so the architecture, minimum and version below are read only from a bundle that
  // passed it.
  if (auto gate = mac_engine::codesign_gatekeeper_gate(tools, bundle, env.update.team_id); !gate) {
    return std::unexpected(
        ManagerError::engine(fmt::format("Codex 安装包代码签名/公证验证失败: {}", gate.error().display())));
  }
  const std::string text = platform::path_to_utf8(bundle);
  const auto architecture_text = mac_engine::app_architecture(tools, text);
  const auto architecture = architecture_text ? parse_architecture(*architecture_text) : std::nullopt;
  if (!architecture) return std::unexpected(ManagerError::engine("无法识别 Codex 安装包架构"));
  if (*architecture != chosen) {
    return std::unexpected(ManagerError::engine(fmt::format("安装包架构 {} 与所选架构 {} 不一致",
                                                            records::release_arch_text(*architecture),
                                                            records::release_arch_text(chosen))));
  }
  // The hook is optional; without it the comparison with the chosen architecture stands alone. Its
  // argument is true for an x64 bundle.
  if (env.update.check_architecture) {
    if (auto runs = env.update.check_architecture(*architecture == ReleaseArch::X64); !runs) {
      return std::unexpected(std::move(runs.error()));
    }
  }
  if (auto minimum = check_minimum_macos(tools, read_minimum_system_version(tools, bundle)); !minimum) {
    return std::unexpected(std::move(minimum.error()));
  }
  const auto short_version = mac_engine::plist_value(tools, text, "CFBundleShortVersionString");
  // A missing version also counts as different, which is why short_version can be dereferenced at
  // the end. A picked file that disagrees is taken to have changed since it was chosen, hence
  // stale; a release that disagrees gives an engine error.
  if (short_version != version) {
    if (local) return historical_stale(std::string(mac_local_package_changed_text));
    return std::unexpected(ManagerError::engine(fmt::format("安装包内 Codex 版本 {} 与所选 GitHub Release {} 不一致",
                                                            short_version.value_or("<unreadable>"), version)));
  }
  const auto build_text = mac_engine::plist_value(tools, text, "CFBundleVersion");
  std::uint64_t build = 0;
  // Nineteen digits at most, because 9999999999999999999 still fits in 64 bits while twenty digits
  // may not. With the digits-only test this means stoull cannot throw.
  const bool numeric = build_text && !build_text->empty() && build_text->size() <= 19 &&
                       build_text->find_first_not_of("0123456789") == std::string::npos;
  if (!numeric) return std::unexpected(ManagerError::engine("无法读取 Codex 安装包的构建号"));
  build = std::stoull(*build_text);
  return MacBundleExpectation{.build = build, .short_version = *short_version};
}

// The package to install, in the download cache, with its format and the
// version its bundle must carry.
struct ObtainedPackage {
  fs::path file;
  ReleaseFormat format = ReleaseFormat::Zip;
  std::string version;
  // Decides the kind of error for a version mismatch and whether the file is removed at the end.
  bool local = false;
};

std::expected<ObtainedPackage, ManagerError> obtain_package(const MacPerformEnv& env,
                                                            const MacHistoricalInstall& request,
                                                            const ReleaseTextFetcher& fetch) {
  if (!request.local_path) {
    auto selection = resolve_release_selection(request.release_tag, request.asset_name,
                                               ReleaseTarget{records::ReleasePlatform::Macos, request.architecture},
                                               fetch, request.mirror);
    if (!selection) return std::unexpected(std::move(selection.error()));
    // Done before the download, so a checksum that does not hold up costs no transfer of the
    // package.
    if (auto verified = verify_release_checksum(*selection, fetch); !verified) {
      return std::unexpected(std::move(verified.error()));
    }
    if (auto go_on = not_cancelled(); !go_on) return std::unexpected(std::move(go_on.error()));
    report_mac_phase(env, OperationPhase::Downloading);
    auto file = obtain_release_package(env, *selection);
    if (!file) return std::unexpected(std::move(file.error()));
    return ObtainedPackage{std::move(*file), selection->format, selection->version, false};
  }
  const fs::path local = platform::path_from_utf8(*request.local_path);
  const auto format = macos_package_format(local);
  if (!format) return std::unexpected(ManagerError::internal("请选择从 GitHub Release 下载的 DMG 或 ZIP 文件"));
  // The selection names the file it was made from and its version.
  const auto name = mac_engine::exact_utf8(local.filename());
  // For a picked file the selection is carried by asset_name and the tag; a file under another
  // name or a tag without the prefix means the selection no longer fits.
  if (!name || *name != request.asset_name || !request.release_tag.starts_with(local_signed_prefix)) {
    return historical_stale(std::string(mac_local_package_changed_text));
  }
  if (auto go_on = not_cancelled(); !go_on) return std::unexpected(std::move(go_on.error()));
  report_mac_phase(env, OperationPhase::Downloading);
  auto copy = copy_picked_package(env, local, request.asset_name, *format == ReleaseFormat::Dmg ? "DMG" : "ZIP");
  if (!copy) return std::unexpected(std::move(copy.error()));
  // The version is the rest of the tag: local-signed-1.2.3 gives 1.2.3, which the bundle must
  // report later.
  return ObtainedPackage{std::move(*copy), *format, request.release_tag.substr(local_signed_prefix.size()), true};
}

// The install already stands, so a failed start only adds a warning; without an outcome it goes to
// the log alone.
void relaunch_after(const MacPerformEnv& env, records::MacInstallStatus& status) {
  if (!env.relaunch) return;
  if (auto started = env.relaunch(); !started) {
    TVQ_WARN(mac_historical_log, "macOS relaunch after historical install failed error={}", started.error().display());
    if (status.outcome) status.outcome->warnings.push_back(fmt::format("Codex 未能重新启动：{}", started.error().display()));
  }
}

}  // namespace

std::expected<records::MacInstallStatus, ManagerError> install_mac_historical_release(
    const MacPerformEnv& env, const MacHistoricalInstall& request, const ReleaseTextFetcher& fetch) {
  TVQ_INFO(mac_historical_log, "macOS historical install start tag={} asset={} local={}", request.release_tag,
           request.asset_name, request.local_path.has_value());
  report_mac_phase(env, OperationPhase::Preparing);
  auto current = confirmed_current(env, request);
  if (!current) return std::unexpected(std::move(current.error()));

  auto package = obtain_package(env, request, fetch);
  if (!package) return std::unexpected(std::move(package.error()));
  // The copy of a picked file goes when the install ends.
  std::optional<RemoveFolderOnExit> remove_copy;
  // A downloaded package stays in the cache for reuse; only the copy of a picked file is removed.
  // The guard is declared outside the condition so that it lasts to the end of the function.
  if (package->local) remove_copy.emplace(package->file);
  if (auto go_on = not_cancelled(); !go_on) return std::unexpected(std::move(go_on.error()));

  report_mac_phase(env, OperationPhase::Verifying);
  // An existing app is replaced where it lies; the default place is used only for a fresh install.
  const fs::path install = *current ? platform::path_from_utf8((*current)->path) : mac_fresh_install_path(env.update.tools);
  // Both are handed to mac_stage_beside and again to the swap, so they have to outlive the checks
  // in between; `place` is dereferenced for the swap and must have been set by then.
  std::optional<MacSwapPlace> place;
  MacStagingCleanup staging;
  auto unpack = mac_stage_beside(install, place, staging);
  if (!unpack) return std::unexpected(std::move(unpack.error()));
  const MacPackageEnv package_env{.tools = env.update.tools, .free_space = env.update.free_space,
                                  .team_id = env.update.team_id};
  auto unpacked = package->format == ReleaseFormat::Dmg
                      ? inspect_dmg_package(package_env, package->file, unpack->work, unpack->bundle)
                      : inspect_zip_package(package_env, package->file, unpack->work, unpack->bundle);
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));
  auto expected = check_unpacked_bundle(env, unpack->bundle, request.architecture, package->version, package->local);
  if (!expected) return std::unexpected(std::move(expected.error()));

  // Nothing of the install may have changed while the package was read.
  auto still = confirmed_current(env, request);
  if (!still) return std::unexpected(std::move(still.error()));
  report_mac_phase(env, OperationPhase::Applying);
  bool was_running = false;
  if (*current) {
    // Asked before closing the app, so a refusal leaves it running.
    if (auto refused = refuse_translocated_instance(env.update.tools, (*current)->path); !refused) {
      return std::unexpected(std::move(refused.error()));
    }
    // Noted before the app is closed, since afterwards the answer would be no. It decides later
    // whether Codex is started again.
    was_running = mac_engine::codex_running_from(env.update.tools, (*current)->path);
    if (was_running && env.close_codex) {
      if (auto closed = env.close_codex(install); !closed) return std::unexpected(std::move(closed.error()));
    }
  }
  auto swapped = swap_in_mac_bundle(env, *place, staging,
                                    MacSwapRequest{.had_previous = current->has_value(),
                                                   .was_running = was_running,
                                                   .expected = *expected,
                                                   .transition = request.transition,
                                                   .persist = request.persist,
                                                   .label = "historical install"});
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  // The swap can also report a refusal inside a value. The app may have been closed by then, so
  // one that was running is started again, and the result of that start is ignored because the
  // refusal is what the caller gets.
  if (swapped->refused) {
    if (was_running && env.relaunch) (void)env.relaunch();
    return std::unexpected(std::move(*swapped->refused));
  }
  records::MacInstallStatus status = mac_install_status_after_swap(env.update.tools, install, *swapped);
  // Runs after the status is built, so a failed start can be added to its warnings.
  if (was_running) relaunch_after(env, status);
  TVQ_INFO(mac_historical_log, "macOS historical install success path={} build={} version={}",
           platform::path_to_utf8(install), expected->build, expected->short_version);
  return status;
}

}  // namespace tvq::app
