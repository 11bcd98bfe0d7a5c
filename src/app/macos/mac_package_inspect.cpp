/*
 * Unpacks a Codex disk image or ZIP into a work folder and checks it on the way. Both routes test
 * the package's size and the free space before a macOS tool writes anything, check the unpacked
 * tree, and leave the bundle at the destination the caller named. The local inspection picks a
 * route by file extension, works in a temporary staging folder, and then puts the bundle through
 * the signature gate and the version, architecture and minimum macOS checks. The first failure
 * ends the run, except that a mounted image is detached before the result is returned.
 */
#include "src/app/macos/mac_package_inspect.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/sys.h"
#include "common/zip_reader.h"
#include "src/app/core/child_status_text.h"
#include "src/app/core/disk_space.h"
#include "src/app/core/install_common.h"
#include "src/app/core/package_length.h"
#include "src/app/macos/mac_bundle_lookup.h"
#include "src/app/macos/mac_extracted_tree.h"
#include "src/app/macos/mac_zip_check.h"
#include "src/app/macos/macos_version.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using mac_engine::MacTool;

// Compares b with the room left above a, so the sum cannot wrap. With a at 10 below the maximum
// and b at 20, the room is 10 and the result is the maximum, where plain addition would give 9. A
// clamped need then fails the space check instead of looking tiny.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The package file's size once it is a regular file of 1 byte up to the
// limit (links followed). `kind` is "DMG" or "ZIP".
std::expected<std::uint64_t, ManagerError> package_file_size(const fs::path& package, std::string_view kind,
                                                             const MacPackageLimits& limits) {
  // The measured size is returned as well as checked, because the disk image route bases its space
  // estimate on it.
  const auto measured = measure_package_file(package, limits.package_bytes);
  if (!measured) {
    return std::unexpected(ManagerError::engine(fmt::format("读取 {} 信息失败: {}", kind, measured.error().message())));
  }
  if (!measured->acceptable) {
    return std::unexpected(ManagerError::engine(fmt::format("{} 大小 {} 超出允许范围", kind, measured->bytes)));
  }
  return measured->bytes;
}

// Fails with `message` (needed, available) when a figure below `needed` comes.
std::expected<void, ManagerError> ensure_free_space(const MacPackageEnv& env, const fs::path& work,
                                                    std::uint64_t needed, std::string_view message) {
  auto available = env.free_space(work);
  if (!available) return std::unexpected(available.error());
  // A failed query has already returned as an error. A query that succeeds without a figure lets
  // the work go on, and so does a figure exactly equal to the need.
  if (*available && **available < needed) {
    return std::unexpected(ManagerError::engine(
        fmt::format(fmt::runtime(message), space_size_text(needed), space_size_text(**available))));
  }
  return {};
}

// Removes what an earlier run left at `folder` (failure ignored) and
// creates it afresh.
std::expected<void, std::error_code> fresh_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// Runs a tool whose exit status is all that counts: the reason it could
// not start, or its status text when it failed.
struct ToolRun {
  // At most one of the two is set; both empty means the tool ran and exited with 0. They are kept
  // apart so that callers can word a tool that did not start differently from one that failed.
  std::optional<std::string> not_started;
  std::optional<std::string> failed;
};

ToolRun run_status_tool(const MacPackageEnv& env, MacTool tool, const std::vector<std::string>& args) {
  auto output = mac_engine::run_mac_tool(env.tools, tool, args);
  if (!output) return {platform::child_error_text(output.error()), std::nullopt};
  if (output->exit_code != 0) return {std::nullopt, child_status_text(*output)};
  return {};
}

// Runs while the image is mounted. It returns its errors without detaching, which leaves the
// detach to one place in inspect_dmg_package.
std::expected<void, ManagerError> copy_bundle_from_image(const MacPackageEnv& env, const fs::path& mount,
                                                         const fs::path& work, const fs::path& destination) {
  auto bundle = find_codex_app_in_extraction(env.tools, mount);
  if (!bundle) return std::unexpected(bundle.error());
  // The tree is checked before the copy, and its total replaces the rough estimate made from the
  // image's size. The space check below thus asks for what the bundle needs plus the reserve.
  auto total = check_extracted_tree(*bundle, disk_image_tree_label, env.limits);
  if (!total) return std::unexpected(total.error());
  if (auto room = ensure_free_space(env, work, saturating_add(*total, mac_package_space_reserve),
                                    "磁盘可用空间不足：复制 DMG 应用约需 {}，当前可用 {}。请清理后重试");
      !room) {
    return room;
  }
  std::error_code ec;
  // ditto merges into a folder that already exists, so files of an earlier bundle would survive
  // inside the new one. An old copy that cannot be removed therefore stops the work.
  if (fs::exists(destination, ec)) {
    fs::remove_all(destination, ec);
    if (ec) return std::unexpected(ManagerError::engine(fmt::format("清理旧暂存应用失败: {}", ec.message())));
  }
  const ToolRun copy = run_status_tool(
      env, MacTool::Ditto, {mac_engine::path_argument(*bundle), mac_engine::path_argument(destination)});
  if (copy.not_started) return std::unexpected(ManagerError::engine(fmt::format("从 DMG 复制应用失败: {}", *copy.not_started)));
  if (copy.failed) return std::unexpected(ManagerError::engine(fmt::format("ditto 从 DMG 复制应用失败（{}）", *copy.failed)));
  return {};
}

}  // namespace

// On success this returns a figure each time. The optional is the form ensure_free_space expects,
// where an empty value stands for an unknown amount.
std::expected<std::optional<std::uint64_t>, ManagerError> system_free_space(const fs::path& path) {
  auto bytes = free_disk_space(path);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::uint64_t>(*bytes);
}

std::string space_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t gib = 1'073'741'824;
  // Below 1 GiB the size is shown in whole MiB, so 536,870,912 bytes give "512 MiB". From there on
  // it is GiB with one decimal: 1,610,612,736 bytes give "1.5 GiB".
  if (bytes < gib) return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / 1'048'576.0);
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(gib));
}

std::optional<records::ReleaseFormat> macos_package_format(const fs::path& package) {
  // The name alone decides and the content is not examined here. "Codex.DMG" counts as a disk
  // image, "codex.tar.zip" as a ZIP, and a name without an extension gives nothing.
  const auto extension = mac_engine::exact_utf8(package.extension());
  if (!extension) return std::nullopt;
  if (eq_ignore_ascii_case(*extension, ".dmg")) return records::ReleaseFormat::Dmg;
  if (eq_ignore_ascii_case(*extension, ".zip")) return records::ReleaseFormat::Zip;
  return std::nullopt;
}

std::expected<void, ManagerError> ensure_zip_extract_space(const MacPackageEnv& env, std::uint64_t unpacked_bytes,
                                                          const fs::path& work) {
  // The caller supplies the unpacked size, and the reserve is added on top. The space is measured
  // at the work folder, since that is where the archive is expanded.
  return ensure_free_space(env, work, saturating_add(unpacked_bytes, mac_package_space_reserve),
                           "磁盘可用空间不足：ZIP 解压约需 {}，当前可用 {}。请清理后重试");
}

std::expected<void, ManagerError> inspect_dmg_package(const MacPackageEnv& env, const fs::path& image,
                                                      const fs::path& work, const fs::path& destination) {
  auto size = package_file_size(image, "DMG", env.limits);
  if (!size) return std::unexpected(size.error());
  // The bundle's size is unknown until the image is mounted, so four times the file size serves as
  // an estimate: a 500 MiB image asks for 2000 MiB plus the reserve. A size above a quarter of the
  // maximum is clamped first, because multiplying it would wrap to a small number.
  const std::uint64_t needed = saturating_add(*size > std::numeric_limits<std::uint64_t>::max() / 4
                                                  ? std::numeric_limits<std::uint64_t>::max()
                                                  : *size * 4,
                                              mac_package_space_reserve);
  if (auto room = ensure_free_space(env, work, needed, "磁盘可用空间不足：检查 DMG 约需 {}，当前可用 {}。请清理后重试");
      !room) {
    return room;
  }
  // A mount point of our own gives the detach a known path, so no volume name has to be read from
  // the tool's output.
  const fs::path mount = work / "dmg-mount";
  if (auto made = fresh_folder(mount); !made) {
    return std::unexpected(ManagerError::engine(fmt::format("创建 DMG 挂载目录失败: {}", made.error().message())));
  }
  // The image is mounted read-only, hidden from the Finder and without opening a window. When this
  // step fails the function returns at once, and no detach is attempted.
  const ToolRun attach = run_status_tool(env, MacTool::Hdiutil,
                                         {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint",
                                          mac_engine::path_argument(mount), mac_engine::path_argument(image)});
  if (attach.not_started) return std::unexpected(ManagerError::engine(fmt::format("启动 hdiutil 失败: {}", *attach.not_started)));
  if (attach.failed) return std::unexpected(ManagerError::engine(fmt::format("hdiutil 挂载 DMG 失败（{}）", *attach.failed)));

  // Mounted: whatever happens now, the image is detached before returning,
  // and a detach that fails outranks every other outcome.
  std::expected<void, ManagerError> pending = copy_bundle_from_image(env, mount, work, destination);
  const ToolRun detach = run_status_tool(env, MacTool::Hdiutil, {"detach", mac_engine::path_argument(mount)});
  if (detach.not_started) return std::unexpected(install_errors::disk_image_detach_start(*detach.not_started));
  if (detach.failed) {
    return std::unexpected(
        ManagerError::engine(fmt::format("DMG 已读取但无法安全卸载（{}），拒绝继续安装", *detach.failed)));
  }
  // Holds the copy's own result, which may be an error; it counts once the detach has succeeded.
  return pending;
}

std::expected<void, ManagerError> inspect_zip_package(const MacPackageEnv& env, const fs::path& archive,
                                                      const fs::path& work, const fs::path& destination) {
  // The size is checked but not kept, because the space needed comes from the archive's own
  // listing further down.
  if (auto size = package_file_size(archive, "ZIP", env.limits); !size) return std::unexpected(size.error());
  // The total outlives the inner block while the reader does not, so the archive is no longer held
  // by it when ditto reads the file.
  std::uint64_t unpacked = 0;
  {
    auto zip = common::zip::ZipArchive::open(archive);
    if (!zip) {
      const bool unopened = zip.error().kind == common::zip::ZipError::Kind::open;
      return std::unexpected(
          ManagerError::engine(fmt::format("{}: {}", unopened ? "打开 ZIP 失败" : "读取 ZIP 目录失败", zip.error().message)));
    }
    // Validation comes before the extraction, so a refused archive has written nothing to the work
    // folder. Its total also feeds the space check.
    auto total = validate_package_zip(*zip, env.limits);
    if (!total) return std::unexpected(total.error());
    unpacked = *total;
  }
  if (auto room = ensure_zip_extract_space(env, unpacked, work); !room) return room;
  const fs::path unzip = work / "unzip";
  if (auto made = fresh_folder(unzip); !made) {
    return std::unexpected(ManagerError::engine(fmt::format("mkdir unzip: {}", made.error().message())));
  }
  // Here -x extracts and -k tells ditto that the source is a PKZip archive. The result goes to a
  // folder of its own, because the bundle still has to be located in it.
  const ToolRun expand = run_status_tool(
      env, MacTool::Ditto, {"-x", "-k", mac_engine::path_argument(archive), mac_engine::path_argument(unzip)});
  if (expand.not_started) return std::unexpected(ManagerError::engine(fmt::format("spawn ditto: {}", *expand.not_started)));
  if (expand.failed) return std::unexpected(ManagerError::engine(fmt::format("ditto unzip exited with {}", *expand.failed)));
  auto bundle = find_codex_app_in_extraction(env.tools, unzip);
  if (!bundle) return std::unexpected(bundle.error());
  // ditto parsed the archive on its own: what it wrote is checked again,
  // links included, so what passed validation is what gets installed.
  if (auto tree = check_extracted_tree(*bundle, zip_tree_label, env.limits, UnpackedLinks::stay_in_bundle); !tree) {
    return std::unexpected(tree.error());
  }
  std::error_code ec;
  fs::remove_all(destination, ec);  // a failure shows in the rename
  // Only the bundle is moved; anything else the archive held stays in the unzip folder for the
  // caller to clear with the work folder. The destination has to be gone first, since a rename
  // does not replace a folder with content. Both paths need to be on one file system, which holds
  // for the inspection below because both are in its staging folder.
  fs::rename(*bundle, destination, ec);
  if (ec) return std::unexpected(install_errors::move_unpacked_app(ec.message()));
  return {};
}

std::expected<ReleasePackageSelection, ManagerError> inspect_local_macos_package(const MacPackageEnv& env,
                                                                                 const fs::path& package,
                                                                                 records::ReleaseArch selected) {
  const auto format = macos_package_format(package);
  if (!format) return std::unexpected(ManagerError::internal("请选择从 GitHub Release 下载的 DMG 或 ZIP 文件"));
  auto staging = create_staging_dir(StagingPrefix::Inspect);
  if (!staging) return std::unexpected(staging.error());
  // Declared as soon as the folder exists, so that every return below removes it, success
  // included. Nothing returned may depend on the unpacked bundle.
  const RemoveFolderOnExit remove_staging{*staging};

  const fs::path destination = *staging / "Codex.app";
  auto unpacked = *format == records::ReleaseFormat::Dmg ? inspect_dmg_package(env, package, *staging, destination)
                                                         : inspect_zip_package(env, package, *staging, destination);
  if (!unpacked) return std::unexpected(unpacked.error());
  // The gate comes before the bundle's values are read, so the version and architecture reported
  // belong to a bundle whose signature was accepted.
  if (auto gate = mac_engine::codesign_gatekeeper_gate(env.tools, destination, env.team_id); !gate) {
    return std::unexpected(
        ManagerError::engine(fmt::format("本地安装包代码签名/公证验证失败: {}", gate.error().display())));
  }
  const std::string bundle_text = platform::path_to_utf8(destination);
  const auto version = mac_engine::plist_value(env.tools, bundle_text, "CFBundleShortVersionString");
  if (!version) return std::unexpected(ManagerError::engine("无法读取本地 Codex 安装包版本"));
  const auto architecture_text = mac_engine::app_architecture(env.tools, bundle_text);
  // A missing architecture and an unrecognised one end in the same refusal. There is no fallback
  // to "x86_64" as in describe_macos_install, because a guess could match the selected device by
  // accident.
  const auto architecture = architecture_text ? parse_architecture(*architecture_text) : std::nullopt;
  if (!architecture) return std::unexpected(ManagerError::engine("无法识别本地 Codex 安装包架构"));
  if (*architecture != selected) {
    return std::unexpected(ManagerError::engine(fmt::format("本地安装包架构 {} 与所选设备架构 {} 不一致",
                                                            records::release_arch_text(*architecture),
                                                            records::release_arch_text(selected))));
  }
  // Run last, after the architecture is known to fit, so a package for the wrong device is
  // reported as that and not as a macOS version problem.
  if (auto minimum = check_minimum_macos(env.tools, read_minimum_system_version(env.tools, destination)); !minimum) {
    return std::unexpected(minimum.error());
  }
  // The record is built from the picked package's path, not the staging copy, which is deleted as
  // this function returns. An installation therefore has to unpack the package again.
  return local_package_record(package, *version, *architecture, *format, std::nullopt);
}

}  // namespace tvq::app
