/*
 * Finds or installs a runnable component and then starts its service; install_component orders the
 * attempts under one process-wide mutex. Archives are downloaded to a temporary sibling, compared
 * with a SHA-256 digest and only then renamed to their cached name; the digest comes from the
 * component manifest or from Node's checksum list. A failed ready-made attempt gives way to the
 * package manager, whose own failure ends the install. The package manager path first settles what
 * npm is run with, and that step may itself install a private Node.
 */
#include "src/app/routing/component_install.h"

#include <fmt/format.h>

#include <mutex>

#include "common/utf8.h"
#include "logging/log.h"
#include "records/routing_state_records.h"
#include "src/app/core/child_status_text.h"
#include "src/app/core/json_store.h"
#include "src/app/routing/component_archive.h"
#include "src/app/routing/program_runs.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/core/utf8.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view install_log_target = "zorv_tessarin_lib::app::quorix";

ManagerError install_engine(std::string text) { return ManagerError::engine(std::move(text)); }
ManagerError install_internal(std::string text) { return ManagerError::internal(std::move(text)); }

// Normalised as text only: "." and ".." parts are folded without looking at the disk, so links are
// not resolved and the path need not exist.
std::string install_shown(const fs::path& path) { return platform::path_to_utf8(path.lexically_normal()); }

// The CA file is taken from the addresses in every case: a value set in settings.download is
// overwritten, even by an empty one.
ComponentDownloadOptions download_options(const InstallSettings& settings) {
  ComponentDownloadOptions options = settings.download;
  options.extra_ca_file = settings.addresses.extra_ca_file;
  return options;
}

std::expected<std::string, std::string> read_install_file(const fs::path& path) {
  auto bytes = read_file_text(path);
  if (!bytes) return std::unexpected(bytes.error().display());
  return std::move(*bytes);
}

// The error_code overload keeps a failed removal from throwing. A file that is not there is no
// error either.
void remove_install_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The first index address that yields a document.
std::expected<std::string, ManagerError> fetch_manifest(const InstallSettings& settings, const fs::path& manifest) {
  const fs::path download = process_sibling(manifest, "download");
  for (const auto& address : component_index_addresses(settings.addresses)) {
    // A failed download or an unreadable file moves on to the next address and its reason is
    // dropped, so the caller sees one general message. The bytes are not parsed here: the first
    // address that delivers wins, even if its document later proves to be no valid manifest.
    if (!download_component(address, download, std::nullopt, download_options(settings))) continue;
    auto bytes = read_install_file(download);
    remove_install_file(download);
    if (bytes) return std::move(*bytes);
  }
  return std::unexpected(install_engine("暂时无法获取 Quorix 组件清单"));
}

// A regular file whose digest equals `digest` byte for byte.
bool cached_file_matches(const fs::path& file, std::string_view digest) {
  // A folder, or nothing at all, under this name counts as not cached and leads to a download, and
  // so does a file that cannot be hashed. The digests are compared with case.
  if (!is_regular_file_at(file)) return false;
  auto actual = file_sha256_hex(file);
  return actual && *actual == digest;
}

// Downloads into the temporary sibling of `file`, checks the digest and
// puts it in place.
std::expected<void, ManagerError> fetch_verified(const std::vector<std::string>& addresses, const fs::path& file,
                                                 std::optional<std::uint64_t> size, std::string_view digest,
                                                 std::string_view mismatch, std::string_view save_failure,
                                                 const InstallSettings& settings) {
  // The sibling lies beside `file`, so the rename below stays inside one folder and never has to
  // cross file systems.
  const fs::path download = process_sibling(file, "download");
  // This value is returned only when `addresses` is empty; otherwise the failure of the last
  // address tried replaces it.
  std::expected<void, ManagerError> fetched = std::unexpected(install_engine("暂时无法获取 Quorix 组件清单"));
  for (const auto& address : addresses) {
    fetched = download_component(address, download, size, download_options(settings));
    if (fetched) break;
  }
  if (!fetched) return fetched;
  auto actual = file_sha256_hex(download);
  if (!actual) return std::unexpected(actual.error());
  // Checked once, after the loop has settled on an address: a mismatch ends the attempt without
  // trying the next one, and the bytes never reach the cached name.
  if (*actual != digest) {
    remove_install_file(download);
    return std::unexpected(install_engine(std::string(mismatch)));
  }
  std::error_code ec;
  fs::rename(download, file, ec);
  // The format string is picked by the caller at run time, hence fmt::runtime. It must hold a
  // single "{}", since a second one would make fmt throw.
  if (ec) return std::unexpected(install_internal(fmt::format(fmt::runtime(save_failure), ec.message())));
  return {};
}

char path_list_separator() { return running_platform() == Platform::Windows ? ';' : ':'; }

}  // namespace

std::vector<std::string> component_index_addresses(const ServiceAddresses& addresses) {
  // Both paths begin with "/", so the hosts must carry their scheme and no trailing slash.
  return {addresses.component_index_host + std::string(component_index_path),
          addresses.component_raw_host + std::string(component_raw_index_path)};
}

std::string node_dist_base(const ServiceAddresses& addresses) {
  return fmt::format("{}/dist/v{}", addresses.node_dist_host, quorix_node_version);
}

bool plain_name_part(std::string_view text) {
  // ".." consists of allowed characters only, so the loop would accept it and it has to be refused
  // here. "2.22.0+a_1" passes, while "../x" fails at its "/"; with no slash or backslash allowed,
  // an accepted text cannot add a folder level.
  if (text.empty() || text == "." || text == "..") return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, ManagerError> install_ready_made(const InstallSettings& settings) {
  const auto& target_name = settings.profile.component_target;
  // No ready-made package exists for this platform: nothing to ask for.
  if (!target_name) {
    return std::unexpected(
        install_engine(fmt::format("组件服务尚未发布 {} 的 Quorix 包", settings.profile.platform_text)));
  }
  const auto folder = quorix_data_dir();
  if (!folder) return std::unexpected(install_internal("无法定位 Quorix 组件目录"));
  const fs::path manifest_file = *folder / "component-manifest.json";
  std::error_code ignored;
  // A folder that cannot be made is not reported here; it shows up as the failure of the download
  // into it.
  fs::create_directories(*folder, ignored);

  auto bytes = fetch_manifest(settings, manifest_file);
  if (!bytes) return std::unexpected(bytes.error());
  // Saved before it is parsed, so the file on disk is the last manifest fetched, valid or not. The
  // steps below work on the bytes in memory and do not read it back.
  if (auto saved = atomic_write(manifest_file, *bytes); !saved) {
    return std::unexpected(install_internal(fmt::format("保存 Quorix 组件清单失败：{}", saved.error().display())));
  }
  auto manifest = records::read_component_manifest_text(*bytes);
  if (!manifest)
    return std::unexpected(install_engine(fmt::format("Quorix 组件清单无效：{}", manifest.error().message)));
  // `target`, and `package` below, refer into `manifest`, which must stay alive and unchanged
  // until the archive is in place.
  const auto target = manifest->targets.find(*target_name);
  if (target == manifest->targets.end()) {
    return std::unexpected(install_engine(fmt::format("组件服务尚未发布 {} 的 Quorix 包", *target_name)));
  }
  // The version becomes part of a file name.
  if (!plain_name_part(manifest->version)) {
    return std::unexpected(install_engine("Quorix 组件清单无效：version is not a plain file name"));
  }
  // Target and version in the name keep the archives of different releases apart. If one version
  // is published again with another digest, the cached file no longer matches and the new download
  // replaces it.
  const fs::path archive = *folder / fmt::format("component-{}-{}.zip", *target_name, manifest->version);
  const records::ComponentTarget& package = target->second;
  if (!cached_file_matches(archive, package.sha256)) {
    // The second address is tried only when the download from the first fails, not when its digest
    // is wrong. The same expected size applies to both.
    auto fetched = fetch_verified({package.url, package.github_url}, archive, package.bytes, package.sha256,
                                  "Quorix 组件 SHA-256 校验失败", "保存 Quorix 组件失败：{}", settings);
    if (!fetched) return fetched;
  }
  return unpack_component(archive, *folder / "components" / "current" / *target_name);
}

// For "ab12  *node.zip\r\n" the line loses its "\r", splits into "ab12" and "*node.zip", and
// yields "ab12" for the name "node.zip". The digest comes back as written, case included, and is
// compared that way later.
std::optional<std::string> node_archive_digest(std::string_view list, std::string_view archive_name) {
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // When no line feed is left the rest becomes empty, so the last line is still examined and the
    // loop then ends.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto pieces = split_unicode_whitespace(line);
    // Skips blank lines and lines with a single piece. Pieces after the second are ignored.
    if (pieces.size() < 2) continue;
    std::string_view name = pieces[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    if (name == archive_name) return std::string(pieces[0]);
  }
  return std::nullopt;
}

std::optional<fs::path> npm_cli_path(const QuorixProfile& profile) {
  auto runtime = node_runtime_dir(profile);
  if (!runtime) return std::nullopt;
  fs::path cli = *runtime / "node_modules" / "npm" / "bin" / "npm-cli.js";
  if (!is_regular_file_at(cli)) return std::nullopt;
  return cli;
}

std::expected<void, ManagerError> install_private_node(const InstallSettings& settings) {
  // No Node is published for this platform and processor: the install has
  // no form left, as the status says beforehand (strategy "unavailable").
  const auto& archive_name = settings.profile.node_archive;
  if (!archive_name) return std::unexpected(install_engine(std::string(no_install_form_text)));
  const auto folder = quorix_data_dir();
  if (!folder) return std::unexpected(install_internal("无法定位 Quorix 下载目录"));
  const fs::path downloads = *folder / "downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return std::unexpected(install_internal(fmt::format("创建 Quorix 下载目录失败：{}", ec.message())));

  const std::string base = node_dist_base(settings.addresses);
  const fs::path list_file = downloads / fmt::format("SHASUMS256-{}.txt", quorix_node_version);
  // Fetched on every call, even when the archive is cached, because the cache check needs the
  // digest from this list. A cached archive therefore saves the large download but not the network
  // access.
  if (auto fetched = download_component(base + "/SHASUMS256.txt", list_file, std::nullopt, download_options(settings));
      !fetched) {
    return fetched;
  }
  auto list = read_install_file(list_file);
  if (!list) return std::unexpected(install_internal(fmt::format("读取 Node 校验清单失败：{}", list.error())));
  // The text has to be valid UTF-8 before node_archive_digest splits it at Unicode white space.
  if (auto bad = common::utf8_error_text(*list)) {
    return std::unexpected(install_internal(fmt::format("读取 Node 校验清单失败：{}", *bad)));
  }
  const auto digest = node_archive_digest(*list, *archive_name);
  if (!digest) return std::unexpected(install_engine(fmt::format("Node 官方校验清单没有 {}", *archive_name)));

  const fs::path archive = downloads / *archive_name;
  if (!cached_file_matches(archive, *digest)) {
    auto fetched = fetch_verified({fmt::format("{}/{}", base, *archive_name)}, archive, std::nullopt, *digest,
                                  "Node 运行时 SHA-256 校验失败", "保存 Node 运行时失败：{}", settings);
    if (!fetched) return fetched;
  }
  auto runtime = node_runtime_dir(settings.profile);
  if (!runtime) return std::unexpected(install_internal(runtime.error()));
  return install_node_runtime(archive, *runtime);
}

std::expected<PackageRunner, ManagerError> choose_package_runner(const InstallSettings& settings) {
  // Looks the files up anew on each call, so it serves both before and after install_private_node.
  // npm-cli.js is a script, so Node is the program and the script its first argument; Node's
  // folder goes first on PATH so that a plain "node" started by npm or a lifecycle script resolves
  // to this one.
  const auto private_runner = [&]() -> std::optional<PackageRunner> {
    auto node = private_node_path(settings.profile);
    auto cli = npm_cli_path(settings.profile);
    if (!node || !cli) return std::nullopt;
    return PackageRunner{*node, install_shown(*cli), node->parent_path()};
  };
  // A private Node without npm ends the choice here: neither the machine's Node nor a fresh
  // download is tried.
  if (private_node_path(settings.profile)) {
    if (auto runner = private_runner()) return *runner;
    return std::unexpected(install_engine("Manager 私有 Node 缺少 npm"));
  }
  const auto probe = settings.run.probe_deadline;
  // Both programs must be found, so a supported Node without npm still leads to a private runtime.
  // The npm found is run directly, which is why it gets no leading argument and no PATH change.
  if (auto node = find_node(settings.profile.node_program, probe); node && node_version_supported(node->version)) {
    if (auto npm = find_node(settings.profile.npm_program, probe)) return PackageRunner{npm->path, {}, {}};
  }
  if (auto installed = install_private_node(settings); !installed) return std::unexpected(installed.error());
  if (auto runner = private_runner()) return *runner;
  return std::unexpected(install_engine("Node 运行时安装后不完整"));
}

std::optional<std::string> path_with_first(const fs::path& folder) {
  const char separator = path_list_separator();
  const std::string first = platform::path_to_utf8(folder);
  // A separator inside the folder's name would split it into two entries, and a quote can change
  // how the list is read, so neither can be joined.
  if (first.empty() || first.find(separator) != std::string::npos || first.find('"') != std::string::npos) {
    return std::nullopt;
  }
  std::string joined = first;
  const auto inherited = platform::env_var("PATH");
  if (inherited) {
    std::string_view rest = *inherited;
    // Entries are copied unchanged, empty ones included: folder "/a" and PATH "/b::/c" give
    // "/a:/b::/c". The test for the end comes after the append, so the last entry is not lost. An
    // unset PATH yields just the folder.
    while (true) {
      const auto end = rest.find(separator);
      joined += separator;
      joined += rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return joined;
}

std::expected<void, ManagerError> install_with_package_manager(const InstallSettings& settings) {
  auto runner = choose_package_runner(settings);
  if (!runner) return std::unexpected(runner.error());
  auto prefix = npm_runtime_dir();
  if (!prefix) return std::unexpected(install_internal(prefix.error()));
  std::error_code ec;
  fs::create_directories(*prefix, ec);
  if (ec) return std::unexpected(install_internal(fmt::format("创建 Quorix 组件目录失败：{}", ec.message())));

  std::vector<std::string> args;
  // Must come before "install": with Node as the program, its first argument is the script to run.
  if (runner->leading_argument) args.push_back(*runner->leading_argument);
  // The prefix directs the install into npm_runtime_dir() whatever the working folder is, and
  // --no-save keeps npm from recording the package as a dependency there.
  args.insert(args.end(),
              {"install", "--prefix", install_shown(*prefix), "--no-save", std::string(component_package_spec)});
  EnvChanges env;
  if (runner->path_first) {
    // When the folder cannot be joined, no PATH change is passed and the install still goes ahead.
    if (auto path = path_with_first(*runner->path_first)) env.emplace_back("PATH", std::move(*path));
  }
  TVQ_INFO(install_log_target, "installing the component with {}", install_shown(runner->program));
  auto output = run_program(runner->program, args, settings.package_manager_deadline, RunScope::whole_tree, env);
  if (!output) {
    // A run that overran its deadline did start, so it is reported as a failed install and not as
    // a failure to launch.
    if (output.error().kind == ProgramRunFailure::Kind::TimedOut) {
      return std::unexpected(
          install_engine(fmt::format("Quorix 组件安装失败：{}", timed_out_text(settings.package_manager_deadline))));
    }
    return std::unexpected(install_engine(fmt::format("无法启动 Node/npm 安装 Quorix：{}", output.error().text)));
  }
  if (output->exit_code != 0) {
    const std::string stderr_text = utf8_lossy(output->stderr_bytes);
    // What npm wrote to stderr is preferred; if that is blank, the message falls back to the exit
    // status. `stderr_text` must outlive this view.
    const std::string_view complaint = trim_unicode(stderr_text);
    return std::unexpected(install_engine(fmt::format(
        "Quorix 组件安装失败：{}", complaint.empty() ? child_status_text(*output) : std::string(complaint))));
  }
  // Exit code 0 is not enough: the component must also be found, or the caller would go on to
  // start a service without one.
  if (!component_program(settings.run, settings.profile)) {
    return std::unexpected(install_engine("Quorix 安装后未找到可执行组件"));
  }
  return {};
}

std::expected<records::QuorixStatus, ManagerError> install_component(const InstallSettings& settings) {
  // Held until start_service has returned, since the return expression is evaluated before the
  // guard is released. The mutex is not recursive, so nothing called from here may enter
  // install_component again on the same thread.
  static std::mutex installing;
  std::lock_guard lock(installing);
  auto found = find_quorix_command(settings.run, settings.profile);
  if (!found) {
    // The error of the ready-made attempt is dropped, and its success counts only if the command
    // is then found. In both cases an empty `found` leads on to the package manager, whose error
    // is the one returned.
    if (install_ready_made(settings)) found = find_quorix_command(settings.run, settings.profile);
    if (!found) {
      if (auto installed = install_with_package_manager(settings); !installed) {
        return std::unexpected(installed.error());
      }
      return start_service(settings.service);
    }
  } else {
    TVQ_INFO(install_log_target, "component already runnable: {}", found->program);
  }
  // What was found is what starts: searching again would run the version
  // probes again, and one that overran its deadline would turn the install
  // into "not installed".
  return start_service(*found, settings.service);
}

}  // namespace tvq::app::routing
