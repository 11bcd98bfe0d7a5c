/*
 * Decides whether a folder can take the portable Codex, mostly by trying on disk what an install
 * would do there. check_install_root is the full check: the text first, then the location, the
 * folder's contents, a trial create, write and rename near the root, and last the free space.
 * resolve_picked_install_root first turns a dialog choice into a root and then hands it to that
 * same check. Disk and engine access goes through the callbacks in InstallRootHost, so the rules
 * here do not depend on a real machine. The system_ and win_engine_ functions fill those callbacks
 * in.
 */
#include "src/commands/install_root_checks.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "src/app/core/disk_space.h"
#include "src/app/core/path_text.h"
#include "platform/random_uuid.h"
#include "src/app/core/settings_store.h"
#include "codex-win-engine/src/fs_retry.h"
#include "codex-win-engine/src/installed_codex.h"
#include "common/utf8.h"
#include "src/app/windows/install_root_paths.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using app::PathShape;
using app::is_protected_install_location;
using app::join_path;
using app::path_shape;
using app::protected_install_locations;

fs::path native(const std::string& text) { return platform::path_from_utf8(text); }

FsResult from_error_code(const std::error_code& ec) {
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::unexpected<ManagerError> refuse(std::string text) {
  return std::unexpected(ManagerError::internal(std::move(text)));
}

// Steps 1 to 3 of both entry points: the trimmed text of an absolute path
// that is a folder or does not exist yet.
std::expected<std::string, ManagerError> usable_root_text(const InstallRootHost& host, std::string_view text) {
  // Trimming comes first, so a text of blanks is refused as empty, and the trimmed text is what
  // callers get back.
  std::string root(common::trim_unicode(text));
  if (root.empty()) return refuse("安装位置不能为空");
  if (!app::is_absolute_path_text(root, host.platform)) return refuse("安装位置必须是绝对路径");
  // Missing passes here because the root need not exist yet; a plain file at the path does not.
  if (host.fs.kind(root) == PathKind::Other) return refuse("安装位置必须是文件夹");
  return root;
}

// A host whose engine has no inspection callback answers false, which leaves only empty or missing
// folders acceptable.
bool is_portable_codex_root(const InstallRootHost& host, const std::string& path) {
  return host.engine.is_portable_codex_root && host.engine.is_portable_codex_root(path);
}

// The nearest existing folder at or above the root's parent.
std::string probe_folder(const InstallRootHost& host, const std::string& root) {
  // The search starts at the parent, since replacing the root needs rights there and not inside
  // the root. With only D:\Apps present, the root D:\Apps\Tools\Codex tries D:\Apps\Tools and then
  // settles on D:\Apps.
  std::string candidate = path_shape(root, host.platform).parent.value_or(root);
  while (host.fs.kind(candidate) != PathKind::Folder) {
    auto parent = path_shape(candidate, host.platform).parent;
    if (!parent) break;
    candidate = std::move(*parent);
  }
  return candidate;
}

// Creating, filling and renaming a folder where the install would: what
// replacing the root's folder needs of its parent.
FsResult run_install_probe(const InstallRootHost& host, const std::string& source, const std::string& destination) {
  // The steps build on each other and the first failure is returned as it is. The file makes the
  // rename one of a folder with contents, as a real install's would be.
  if (auto created = host.fs.create_folders(source); !created) return created;
  if (auto written = host.fs.write_file(join_path(source, "probe", host.platform), "ok"); !written) return written;
  return host.engine.rename("probe install parent directory rename", source, destination);
}

// The probe may have stopped at any step, so both names are looked up: a failed rename leaves the
// source, a successful one the destination. A failed first removal does not skip the second; if
// both fail, the source's error is the one returned.
FsResult clean_install_probe(const InstallRootHost& host, const std::string& source, const std::string& destination) {
  FsResult source_removed;
  FsResult destination_removed;
  if (host.fs.kind(source) != PathKind::Missing) {
    source_removed = host.engine.remove_tree("clean install parent source probe", source);
  }
  if (host.fs.kind(destination) != PathKind::Missing) {
    destination_removed = host.engine.remove_tree("clean install parent destination probe", destination);
  }
  return source_removed ? destination_removed : source_removed;
}

std::expected<void, ManagerError> probe_parent(const InstallRootHost& host, const std::string& folder) {
  // Both folder names share one fresh id, which keeps them apart from existing folders and from
  // another probe running in the same parent.
  const std::string id = host.new_uuid();
  const std::string source =
      join_path(folder, fmt::format("{}{}-source", install_probe_prefix, id), host.platform);
  const std::string destination =
      join_path(folder, fmt::format("{}{}-destination", install_probe_prefix, id), host.platform);
  // Cleaning runs whatever the probe's result was, so neither result is looked at until both are
  // in.
  const FsResult probed = run_install_probe(host, source, destination);
  const FsResult cleaned = clean_install_probe(host, source, destination);
  // With both failed, the user needs both texts: why the location is refused and that a probe
  // folder may still be there.
  if (!probed && !cleaned) {
    return refuse(fmt::format("安装位置父目录不可写或不支持目录替换: {}; 探测目录清理也失败: {}", probed.error(),
                              cleaned.error()));
  }
  if (!probed) return refuse(fmt::format("安装位置父目录不可写或不支持目录替换: {}", probed.error()));
  if (!cleaned) return refuse(fmt::format("安装位置探测目录清理失败: {}", cleaned.error()));
  return {};
}

}  // namespace

InstallRootFs system_install_root_fs() {
  return InstallRootFs{
      .kind = [](const std::string& path) {
        std::error_code ec;
        const auto status = fs::status(native(path), ec);
        // The error code overload does not throw, so a path with no access ends up as Missing just
        // like one that is not there.
        if (ec || !fs::exists(status)) return PathKind::Missing;
        return fs::is_directory(status) ? PathKind::Folder : PathKind::Other;
      },
      .is_empty_folder = [](const std::string& path) -> std::expected<bool, std::string> {
        std::error_code ec;
        fs::directory_iterator entries(native(path), ec);
        if (ec) return std::unexpected(ec.message());
        // A fresh iterator equal to the end iterator has no entry to give; one entry settles the
        // answer without listing the rest.
        return entries == fs::directory_iterator();
      },
      .create_folders = [](const std::string& path) {
        std::error_code ec;
        fs::create_directories(native(path), ec);
        // Only the error code counts: create_directories returns false for a folder that already
        // exists, and that is no failure.
        return from_error_code(ec);
      },
      .write_file = [](const std::string& path, std::string_view bytes) -> FsResult {
        std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing before the test flushes the buffer, so a full disk shows up in the stream's
        // state. A failed open is caught by the same test.
        out.close();
        if (!out) return std::unexpected(fmt::format("write {} failed", path));
        return {};
      },
      .free_space = [](const std::string& path) { return app::free_disk_space(native(path)); },
  };
}

InstallRootEngine win_engine_install_root_engine() {
  // Reduces the engine's error to its message, the only part FsResult can carry. The callbacks
  // below copy this lambda because they outlive the function.
  const auto moved = [](std::expected<void, win_engine::FsOperationError> result) -> FsResult {
    if (!result) return std::unexpected(std::move(result.error().message));
    return {};
  };
  return InstallRootEngine{
      .is_portable_codex_root = [](const std::string& path) { return win_engine::inspect_portable_root(path).has_value(); },
      .rename = [moved](std::string_view label, const std::string& from, const std::string& to) {
        return moved(win_engine::retry_rename(label, native(from), native(to)));
      },
      .remove_tree = [moved](std::string_view label, const std::string& folder) {
        return moved(win_engine::retry_remove_tree(label, native(folder)));
      },
  };
}

InstallRootHost system_install_root_host(app::Platform platform) {
  return system_install_root_host(platform, win_engine_install_root_engine());
}

// The protected locations are collected once, when the host is built. The host owns its data, so a
// copy can move into a blocking task.
InstallRootHost system_install_root_host(app::Platform platform, InstallRootEngine engine) {
  return InstallRootHost{
      .platform = platform,
      .protected_locations = protected_install_locations(),
      .fs = system_install_root_fs(),
      .engine = std::move(engine),
      .new_uuid = &platform::random_uuid_v4,
  };
}

std::expected<bool, ManagerError> folder_is_empty(const InstallRootHost& host, const std::string& path) {
  auto empty = host.fs.is_empty_folder(path);
  if (!empty) return refuse(fmt::format("读取安装位置失败: {}", empty.error()));
  return *empty;
}

std::expected<std::string, ManagerError> check_install_root(const InstallRootHost& host, std::string_view text) {
  auto root = usable_root_text(host, text);
  if (!root) return root;
  // Refusing protected locations comes before the probe, so a root that is refused here causes no
  // writes.
  if (is_protected_install_location(*root, host.platform, host.protected_locations)) {
    return refuse("安装位置不能放在系统目录、管理员目录或磁盘根目录");
  }
  if (host.fs.kind(*root) == PathKind::Folder) {
    auto empty = folder_is_empty(host, *root);
    if (!empty) return std::unexpected(std::move(empty.error()));
    // A folder with contents passes only as an existing portable Codex, which keeps an install
    // from replacing unrelated files.
    if (!*empty && !is_portable_codex_root(host, *root)) {
      return refuse("安装位置必须是空文件夹，或已有的 Codex 免安装版目录");
    }
  }
  const std::string folder = probe_folder(host, *root);
  if (auto probed = probe_parent(host, folder); !probed) return std::unexpected(std::move(probed.error()));
  auto free = host.fs.free_space(folder);
  if (!free) return std::unexpected(std::move(free.error()));
  // Space is measured at the probed folder because the root may not exist yet. Exactly
  // 1,073,741,824 free bytes pass; one byte less is refused.
  if (*free < install_root_min_free_bytes) return refuse("安装位置所在磁盘剩余空间不足");
  return root;
}

std::expected<std::string, ManagerError> resolve_picked_install_root(const InstallRootHost& host,
                                                                    std::string_view text) {
  auto picked = usable_root_text(host, text);
  if (!picked) return picked;
  const PathShape shape = path_shape(*picked, host.platform);
  // In these cases no subfolder is proposed and the picked folder itself is judged. A protected
  // folder is therefore refused outright instead of becoming a "Codex" folder inside it, and a
  // shallow folder with unrelated contents is refused as not empty.
  const bool takes_itself = !shape.parent || (shape.has_root && shape.components < 3) ||
                            is_protected_install_location(*picked, host.platform, host.protected_locations) ||
                            host.fs.kind(*picked) != PathKind::Folder;
  if (takes_itself) return check_install_root(host, *picked);
  auto empty = folder_is_empty(host, *picked);
  // The engine is asked even when the listing failed; that error is returned below only if the
  // folder is no portable Codex.
  if ((empty && *empty) || is_portable_codex_root(host, *picked)) return check_install_root(host, *picked);
  if (!empty) return std::unexpected(std::move(empty.error()));
  // A filled D:\Data\Apps\Tools becomes D:\Data\Apps\Tools\Codex. The subfolder gets the full
  // check, so one that already exists must be empty or a portable Codex too.
  return check_install_root(host, join_path(*picked, "Codex", host.platform));
}

std::expected<std::string, ManagerError> win_default_install_root(const app::HostInfo& host) {
  if (host.platform != app::Platform::Windows) return std::unexpected(ManagerError::unsupported_platform());
  return app::default_settings(host).install_root;
}

}  // namespace tvq::commands
