/*
 * Reads the macOS update feed, decides whether it offers something newer, and brings the checked
 * archive into the download cache. Planning and staging share plan_feed, so both judge the feed by
 * the same rules. Staging then goes through a chain in which each step relies on the one before:
 * exact size, EdDSA signature over the whole archive, unpacking, code signature, build and version
 * against the feed, and fitness for this Mac. Files and folders are held by small guards that
 * delete them unless they are released, so an early return leaves no archive that failed a check.
 * The installed bundle is not touched here.
 */
#include "src/app/macos/mac_update.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "codex-mac-engine/src/codesign.h"
#include "common/base64.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "src/app/macos/mac_appcast.h"
#include "src/app/macos/mac_install.h"
#include "src/app/macos/macos_version.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_stage.h"
#include "platform/path_text.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using mac_engine::MacEngineError;

constexpr std::string_view mac_update_log = "zorv_tessarin_lib::app::mac_update";

// A report without a plan is a valid answer: the feed was read but offers nothing usable.
// plan_mac_update passes it on, while stage_mac_update turns it into an error.
struct PlannedFeed {
  records::MacUpdateReport report;
  std::optional<AppcastItem> latest;  // set exactly when report.plan is
};

std::expected<PlannedFeed, ManagerError> plan_feed(const MacUpdateEnv& env, std::optional<std::uint64_t> simulated) {
  PlannedFeed out;
  out.report.appcast_url = env.source.appcast_url;
  out.report.installed = detect_macos_codex(env.tools);
  out.report.simulated_build = simulated;
  auto text = mac_engine::fetch_mac_text(env.tools, env.source.appcast_url, env.proxy);
  if (!text) return std::unexpected(ManagerError::from_mac_engine_error(text.error()));
  auto items = parse_appcast(*text);
  if (!items) return std::unexpected(ManagerError::from_mac_engine_error(items.error()));

  // A simulated build wins over the installed one, and with neither the current build is 0, so a
  // newest build above 0 counts as an update. With 200 installed and 150 newest the plan is up to
  // date; simulating 100 makes the same feed an update.
  const std::uint64_t current = simulated ? *simulated : (out.report.installed ? out.report.installed->build : 0);
  out.report.installed_pub_date = appcast_pub_date_of(*items, current);
  // The running version is asked once, and only when an item has a minimum.
  std::optional<MacosVersion> running;
  for (const auto& item : *items) {
    if (item.minimum_system_version) {
      running = macos_product_version(env.tools);
      break;
    }
  }
  auto newest = newest_usable_item(*items, running);
  if (!newest) {
    // Not an error for the caller: the report goes back with its plan empty, but with the
    // installed bundle and its date filled in.
    TVQ_INFO(mac_update_log, "macOS update feed offers nothing usable: {}", newest.error().display());
    return out;
  }
  out.report.latest_pub_date = newest->pub_date;
  // The build, URL and length are read without a test, so newest_usable_item must only return
  // items that have all three. The full archive is the only strategy here, which is why download
  // and full size are equal and the saving is 0.
  out.report.plan = records::MacUpdatePlan{
      .up_to_date = current >= *newest->build,
      .current_build = current,
      .latest_build = *newest->build,
      .latest_short_version = newest->short_version,
      .strategy = records::MacFullStrategy{},
      .download_url = *newest->url,
      .download_size = *newest->length,
      .ed_signature = newest->ed_signature,
      .full_size = *newest->length,
      .savings_pct = 0.0,
  };
  // Moved last, since the plan above copies its values out of the item.
  out.latest = std::move(*newest);
  return out;
}

// Closes the descriptor on every return; -1, which a failed open gives, is left alone.
struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// MAP_FAILED, not null, marks an empty mapping, as that is what mmap returns on failure.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

// True only for a valid signature over all `size` bytes. Key and signature are raw bytes, already
// decoded.
bool ed25519_verify(std::string_view key, std::string_view signature, const unsigned char* message,
                    std::size_t size) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here. It also
  // takes the message in one call only, not in pieces, so the caller has to offer the whole
  // archive at once.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL answers 1 for a match and 0 or a negative number otherwise, so the result is compared
  // with 1 and not used as a truth value.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          message, size) == 1;
}

// A file that does not exist is no error for fs::remove, so the guards can call this for a path
// that was never written without logging a warning.
void remove_rejected(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) TVQ_WARN(mac_update_log, "failed to remove rejected macOS update archive error={}", ec.message());
}

// Removes the file unless released: a rejected or half-made archive never
// stays in the cache.
struct RemoveUnlessKept {
  fs::path path;
  bool keep = false;
  ~RemoveUnlessKept() {
    if (!keep) remove_rejected(path);
  }
};

ManagerError download_error(const net::HttpError& error) {
  if (error.kind == net::HttpError::Kind::Cancelled) return ManagerError::engine("download cancelled");
  // Comes from the size limit that download_mac_file sets to the feed's length, hence the wording
  // about the feed.
  if (error.kind == net::HttpError::Kind::TooLarge) {
    return ManagerError::engine("macOS update download failed: the archive is larger than the feed says");
  }
  return ManagerError::engine(fmt::format("macOS update download failed: {}", error.text));
}

// The unpacked bundle against the item and this Mac; the staging folder is
// removed on every way out.
std::expected<void, ManagerError> check_unpacked(const MacUpdateEnv& env, const AppcastItem& item,
                                                 const fs::path& archive, const MacUnpackPlace& place) {
  const MacPackageEnv package_env{.tools = env.tools, .free_space = env.free_space, .team_id = env.team_id};
  const fs::path& bundle = place.bundle;
  if (auto unpacked = inspect_zip_package(package_env, archive, place.work, bundle); !unpacked) return unpacked;
  // Comes before the build and version are read, so those values are taken from a bundle whose
  // signature has already been accepted.
  if (auto gate = mac_engine::codesign_gatekeeper_gate(env.tools, bundle, env.team_id); !gate) {
    return std::unexpected(
        ManagerError::engine(fmt::format("macOS update code signature check failed: {}", gate.error().display())));
  }
  const std::string bundle_text = platform::path_to_utf8(bundle);
  const auto build = mac_engine::plist_value(env.tools, bundle_text, "CFBundleVersion");
  // Ties the bundle to the feed's item: an archive with a valid signature but holding another
  // build is refused. The comparison is of decimal text, so an unreadable or differently written
  // number fails.
  if (!build || *build != std::to_string(*item.build)) {
    return std::unexpected(ManagerError::engine(fmt::format("macOS update bundle build {} does not match the feed's {}",
                                                            build.value_or("<unreadable>"), *item.build)));
  }
  const auto version = mac_engine::plist_value(env.tools, bundle_text, "CFBundleShortVersionString");
  // A feed item without a short version skips this check; otherwise an unreadable version counts
  // as a mismatch.
  if (!item.short_version.empty() && version != item.short_version) {
    return std::unexpected(ManagerError::engine(fmt::format("macOS update bundle version {} does not match the feed's {}",
                                                            version.value_or("<unreadable>"), item.short_version)));
  }
  const auto architecture = mac_engine::app_architecture(env.tools, bundle_text);
  // The hook is told only whether the bundle is x86_64; every other answer, an unknown one
  // included, arrives as false. Without a hook the architecture is not checked.
  if (env.check_architecture) {
    if (auto runs = env.check_architecture(architecture == "x86_64"); !runs) return runs;
  }
  // This minimum is read from the unpacked bundle itself, apart from the one in the feed that was
  // used to choose the item.
  return check_minimum_macos(env.tools, read_minimum_system_version(env.tools, bundle));
}

}  // namespace

// Fetches `url` into `destination` and succeeds only when exactly `total` bytes have arrived. On
// failure the partial file is removed. The content is not judged here; that is left to
// verify_mac_archive.
std::expected<void, ManagerError> download_mac_file(const MacUpdateEnv& env, const std::string& url,
                                                   std::uint64_t total, const fs::path& destination) {
  net::DownloadOptions options;
  options.request.proxy = env.proxy.kind == mac_engine::MacDownloadProxy::Kind::Direct ? net::Proxy::direct()
                          : env.proxy.kind == mac_engine::MacDownloadProxy::Kind::Custom
                              ? net::Proxy::custom(env.proxy.url)
                              : net::Proxy::system();
  options.request.https_only = true;
  options.request.extra_ca_file = env.extra_ca_file;
  options.request.total_timeout = env.download_timeout;
  // Caps the transfer at the feed's length, while the test after the download catches a short one.
  // With a total of 1000, a file of 1001 bytes ends as too large and one of 999 is rejected
  // afterwards.
  options.max_file_bytes = total;
  options.cancel = env.cancel;
  const std::string source = url_authority(url).value_or(std::string());
  if (env.on_progress) {
    // Borrows `env`, `total` and `source`, which all live until the download call below has
    // returned.
    options.on_progress = [&](const net::TransferProgress& progress) {
      env.on_progress(progress.received, total, source);
    };
  }
  DownloadCancelScope scope(DownloadPlatform::Macos);
  TVQ_INFO(mac_update_log, "macOS update download start url={} bytes={}", net::redact_url(url), total);
  auto fetched = net::download_to_file(url, destination, options);
  if (!fetched) {
    remove_rejected(destination);
    return std::unexpected(download_error(fetched.error()));
  }
  if (fetched->bytes != total) {
    remove_rejected(destination);
    return std::unexpected(ManagerError::engine(
        fmt::format("macOS update download failed: received {} bytes where the feed says {}", fetched->bytes, total)));
  }
  // The closing report of 100 percent is sent only after the size was found right.
  if (env.on_progress) env.on_progress(total, total, source);
  return {};
}

// Checks an archive on disk against the feed's length and signature. The cheap tests come first,
// so a bad key, signature or size is refused before the file is read through. It changes nothing,
// so it serves a fresh download and a cached file alike.
std::expected<void, MacEngineError> verify_mac_archive(const fs::path& archive, std::uint64_t length,
                                                      std::string_view signature_base64,
                                                      std::string_view public_key_base64) {
  const auto key = common::decode_base64(public_key_base64);
  // A raw Ed25519 public key is 32 bytes, which is 44 characters of padded base64. Text that does
  // not decode, or decodes to another length, is refused before OpenSSL sees it.
  if (public_key_base64.empty() || !key || key->size() != 32) {
    return std::unexpected(MacEngineError::signature("no valid macOS update key is configured in this build"));
  }
  const auto signature = common::decode_base64(signature_base64);
  // An Ed25519 signature is 64 bytes, or 88 characters of padded base64.
  if (signature_base64.empty() || !signature || signature->size() != 64) {
    return std::unexpected(MacEngineError::signature("the update's EdDSA signature is missing or malformed"));
  }
  // The same open file is checked and mapped: a regular file of the exact length.
  FileCloser file{::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so that case
  // ends here as an I/O error.
  if (file.fd < 0) {
    return std::unexpected(MacEngineError::io(
        fmt::format("open macOS update archive: {}", std::error_code(errno, std::generic_category()).message())));
  }
  struct stat info {};
  // Asks the open descriptor and not the path, so the answer is about the very file that gets
  // mapped, even if the name is given to another file meanwhile.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(MacEngineError::io("the macOS update archive is not a regular file"));
  }
  // Zero is refused even when file and feed agree on it, as mmap cannot map an empty range.
  if (static_cast<std::uint64_t>(info.st_size) != length || length == 0) {
    return std::unexpected(MacEngineError::signature(
        fmt::format("the archive has {} bytes where the feed says {}", info.st_size, length)));
  }
  Mapping mapping;
  mapping.size = static_cast<std::size_t>(length);
  // Mapping gives the verifier the archive as one block without copying it into a buffer first.
  // The guard unmaps it on each return below.
  mapping.data = ::mmap(nullptr, mapping.size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapping.data == MAP_FAILED) {
    return std::unexpected(MacEngineError::io(
        fmt::format("map macOS update archive: {}", std::error_code(errno, std::generic_category()).message())));
  }
  if (!ed25519_verify(*key, *signature, static_cast<const unsigned char*>(mapping.data), mapping.size)) {
    return std::unexpected(MacEngineError::signature("the archive does not match its EdDSA signature"));
  }
  return {};
}

// Only reads the feed and the installed state; no archive is fetched. A simulated build stands in
// for the installed one in the comparison.
std::expected<records::MacUpdateReport, ManagerError> plan_mac_update(const MacUpdateEnv& env,
                                                                      std::optional<std::uint64_t> simulated_build) {
  auto planned = plan_feed(env, simulated_build);
  if (!planned) return std::unexpected(planned.error());
  return std::move(planned->report);
}

std::expected<records::MacStageReport, ManagerError> stage_mac_update(const MacUpdateEnv& env,
                                                                      std::optional<std::uint64_t> simulated_build) {
  return stage_mac_update(env, simulated_build, MacStageHooks{});
}

// Plans anew, then finds or downloads the archive, verifies it, unpacks it and checks the bundle.
// The hooks let a caller veto the plan, hear when verification is reached, and choose where the
// bundle is unpacked so that it outlives this call.
std::expected<records::MacStageReport, ManagerError> stage_mac_update(const MacUpdateEnv& env,
                                                                      std::optional<std::uint64_t> simulated_build,
                                                                      const MacStageHooks& hooks) {
  auto planned = plan_feed(env, simulated_build);
  if (!planned) return std::unexpected(planned.error());
  if (!planned->latest) {
    return std::unexpected(ManagerError::from_mac_engine_error(MacEngineError::no_usable_items()));
  }
  // Runs before the up-to-date answer and before the download, so a caller whose expectation no
  // longer holds gets its own error and nothing is fetched.
  if (hooks.check_plan) {
    if (auto same = hooks.check_plan(planned->report); !same) return std::unexpected(same.error());
  }
  // Both references point into `planned`, which has to stay alive and unmoved until the end of the
  // function.
  const AppcastItem& item = *planned->latest;
  const records::MacUpdatePlan& plan = *planned->report.plan;
  records::MacStageReport report{
      .up_to_date = plan.up_to_date,
      .strategy = std::string(mac_full_strategy_text),
      .latest_build = plan.latest_build,
      .latest_short_version = plan.latest_short_version,
      .download_size = plan.download_size,
      .full_size = plan.full_size,
      .savings_pct = 0.0,
      .staged_path = std::nullopt,
      .verified = false,
  };
  // A success with nothing staged: `verified` is false and `staged_path` is empty, so callers must
  // look at `up_to_date` before using the path.
  if (plan.up_to_date) return report;

  // Refused before a byte is fetched: nothing without a key or a signature
  // could ever be accepted.
  const std::string_view signature = item.ed_signature ? std::string_view(*item.ed_signature) : std::string_view();
  if (env.source.public_key.empty()) {
    return std::unexpected(ManagerError::from_mac_engine_error(
        MacEngineError::signature("no valid macOS update key is configured in this build")));
  }
  if (signature.empty()) {
    return std::unexpected(ManagerError::from_mac_engine_error(
        MacEngineError::signature("the update's EdDSA signature is missing or malformed")));
  }

  // Both URL and build go into the cache key, so an archive for another build or from another
  // address is not looked up under the same key. Build 150 gives the file name Codex-150.zip.
  auto cached = download_cache_path(fmt::format("mac-update\n{}\n{}", item.url.value_or(""), plan.latest_build),
                                    fmt::format("Codex-{}.zip", plan.latest_build));
  if (!cached) return std::unexpected(cached.error());
  // From here on every failure deletes the cached archive, a reused one too, until `keep` is set
  // near the end. An archive that fails the bundle checks is thus fetched afresh next time instead
  // of failing again from the cache.
  RemoveUnlessKept archive{*cached};

  std::error_code ec;
  // A cached file is not taken on its name: its size and signature are verified in full on each
  // run. symlink_status does not follow links, so a link in the cache is not reused.
  const bool reusable = fs::is_regular_file(fs::symlink_status(*cached, ec)) &&
                        verify_mac_archive(*cached, *item.length, signature, env.source.public_key).has_value();
  if (reusable) {
    if (hooks.on_verifying) hooks.on_verifying();
    TVQ_INFO(mac_update_log, "macOS update archive reused from the cache build={}", plan.latest_build);
  } else {
    // Clears whatever holds the name, be it a stale archive, a folder or a dangling link, which a
    // check that follows links would miss.
    if (fs::exists(fs::symlink_status(*cached, ec))) fs::remove_all(*cached, ec);
    // Appends to the file name, giving Codex-150.zip.part in the same folder, so the later rename
    // stays on one volume.
    const fs::path part = fs::path(*cached) += ".part";
    RemoveUnlessKept partial{part};
    if (auto fetched = download_mac_file(env, *item.url, *item.length, part); !fetched) return std::unexpected(fetched.error());
    if (hooks.on_verifying) hooks.on_verifying();
    // Verified under its temporary name, so the cache name is given only to an archive whose
    // signature matched.
    if (auto verified = verify_mac_archive(part, *item.length, signature, env.source.public_key); !verified) {
      TVQ_WARN(mac_update_log, "macOS update archive refused: {}", verified.error().display());
      return std::unexpected(ManagerError::from_mac_engine_error(verified.error()));
    }
    fs::rename(part, *cached, ec);
    if (ec) {
      return std::unexpected(ManagerError::from_mac_engine_error(
          MacEngineError::io(fmt::format("keep the macOS update archive: {}", ec.message()))));
    }
    partial.keep = true;  // renamed away
  }

  MacUnpackPlace place;
  std::optional<RemoveFolderOnExit> private_folder;
  // With the hook the caller picks the folder and owns its clean-up, so the bundle remains for the
  // swap. Otherwise a private folder is used, whose guard is declared outside the branches so that
  // it lasts through the checks below.
  if (hooks.keep_bundle) {
    auto kept = hooks.keep_bundle(planned->report);
    if (!kept) return std::unexpected(kept.error());
    place = std::move(*kept);
  } else {
    auto staging = create_staging_dir(StagingPrefix::MacUpdate);
    if (!staging) return std::unexpected(staging.error());
    private_folder.emplace(RemoveFolderOnExit{*staging});
    place = MacUnpackPlace{.work = *staging, .bundle = *staging / "Codex.app"};
  }
  if (auto checked = check_unpacked(env, item, *cached, place); !checked) {
    TVQ_WARN(mac_update_log, "macOS update archive refused after unpacking: {}", checked.error().text);
    return std::unexpected(checked.error());
  }
  platform::stop_point("after update unpack");
  // Released only after the unpacked bundle has passed every check, not already when the signature
  // matched.
  archive.keep = true;
  // This is the path of the archive in the cache, not of the unpacked bundle; a caller that wants
  // the bundle has its place from the hook.
  report.staged_path = platform::path_to_utf8(*cached);
  report.verified = true;
  TVQ_INFO(mac_update_log, "macOS update staged build={}", plan.latest_build);
  return report;
}

}  // namespace tvq::app
