/*
 * Unpacks zip archives into place and supplies the digest and sibling names used around that. Both
 * public unpack functions run the same routine and differ in the error texts and in whether the
 * archive's top folder is dropped. Each entry name is first reduced to a relative path, then
 * optionally stripped, and the bytes go to a staging folder next to the target. The target is
 * replaced after the last entry has been written, so a bad entry leaves the installed files alone.
 * One byte counter runs through all entries of an unpack and enforces the total limit.
 */
#include "src/app/routing/component_archive.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "codex-win-engine/src/download.h"
#include "common/windows_names.h"
#include "common/zip_reader.h"
#include "src/app/core/host.h"
#include "platform/path_text.h"
#include "platform/process_info.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;
namespace zip = common::zip;

namespace {

// The texts one unpack speaks with: the component package's or the Node
// runtime's.
struct UnpackTexts {
  // All of these except unsafe_entry are format strings that take one detail argument;
  // unsafe_entry is used as it stands.
  std::string_view create_staging;
  std::string_view open_archive;
  std::string_view invalid_archive;
  std::string_view open_entry;
  std::string_view unsafe_entry;
  std::string_view create_folder;
  std::string_view write_file;
  std::string_view replace_target;
  std::string_view create_parent;
  std::string_view enable_target;
};

constexpr UnpackTexts component_texts{
    .create_staging = "创建 Quorix 组件目录失败：{}",
    .open_archive = "打开 Quorix 组件失败：{}",
    .invalid_archive = "Quorix 组件压缩包无效：{}",
    .open_entry = "读取 Quorix 组件失败：{}",
    .unsafe_entry = "Quorix 组件包含不安全路径",
    .create_folder = "解压 Quorix 组件失败：{}",
    .write_file = "写入 Quorix 组件失败：{}",
    .replace_target = "替换 Quorix 组件失败：{}",
    .create_parent = "解压 Quorix 组件失败：{}",
    .enable_target = "启用 Quorix 组件失败：{}",
};

constexpr UnpackTexts node_texts{
    .create_staging = "创建 Node 运行时目录失败：{}",
    .open_archive = "打开 Node 运行时失败：{}",
    .invalid_archive = "Node 运行时压缩包无效：{}",
    .open_entry = "读取 Node 运行时失败：{}",
    .unsafe_entry = "Node 运行时包含不安全路径",
    .create_folder = "解压 Node 运行时失败：{}",
    .write_file = "写入 Node 运行时失败：{}",
    .replace_target = "替换 Node 运行时失败：{}",
    .create_parent = "创建 Node 运行时父目录失败：{}",
    .enable_target = "启用 Node 运行时失败：{}",
};

// Whether entry names are used whole (keep) or lose their first component (strip).
enum class EntryRoot : std::uint8_t { keep, strip };

// The form is picked at run time from UnpackTexts, so fmt cannot check it while compiling and
// needs fmt::runtime. A form asking for more than the one argument would throw here.
ManagerError unpack_internal(std::string_view form, std::string_view detail) {
  return ManagerError::internal(fmt::format(fmt::runtime(form), detail));
}
ManagerError unpack_engine(std::string_view form, std::string_view detail) {
  return ManagerError::engine(fmt::format(fmt::runtime(form), detail));
}

bool is_entry_separator(char c) { return c == '/' || c == '\\'; }

// The upper bits of a Unix mode hold the file type: 0120777 masked with 0170000 gives 0120000, a
// symbolic link, while 0100755 gives 0100000, a regular file. An entry without a Unix mode does
// not count as a link.
bool is_link_entry(const zip::ZipEntry& entry) {
  const auto mode = entry.unix_mode();
  return mode && (*mode & 0170000) == 0120000;
}

// Execute bits a Unix archiver recorded, so runtime/node and bin/node can
// run where the file system keeps them.
void keep_execute_bits(const zip::ZipEntry& entry, const fs::path& file) {
  if (running_platform() == Platform::Windows) return;
  const auto mode = entry.unix_mode();
  if (!mode || (*mode & 0111) == 0) return;
  // Bits are added to what the new file already has, and none are taken away: 0755 adds all three,
  // 0744 the owner's alone. A failure is ignored, so the unpack goes on without them.
  fs::perms add = fs::perms::none;
  if (*mode & 0100) add |= fs::perms::owner_exec;
  if (*mode & 0010) add |= fs::perms::group_exec;
  if (*mode & 0001) add |= fs::perms::others_exec;
  std::error_code ignored;
  fs::permissions(file, add, fs::perm_options::add, ignored);
}

// Copies one entry into a new file; the bytes written count against the
// whole unpack's budget.
std::expected<void, std::string> write_unpacked_entry(zip::ZipEntryReader& reader, const fs::path& file,
                                                      std::uint64_t& written) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fmt::format("cannot create {}", platform::path_to_utf8(file)));
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(got.error().message);
    if (*got == 0) break;
    // Compares with the room left instead of adding first, so the sum cannot overflow; `written`
    // never passes the limit, which keeps the subtraction from wrapping. With 100 bytes of room
    // left, a chunk of 101 is refused before it is written.
    if (*got > max_unpacked_bytes - written) {
      return std::unexpected(fmt::format("unpacked data exceeds {} bytes", max_unpacked_bytes));
    }
    written += *got;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(*got))) {
      return std::unexpected(fmt::format("cannot write {}", platform::path_to_utf8(file)));
    }
  }
  // Closing flushes the last buffered bytes, so a full disk may show up just here; leaving it to
  // the destructor would hide that.
  out.close();
  if (!out) return std::unexpected(fmt::format("cannot write {}", platform::path_to_utf8(file)));
  return {};
}

std::expected<void, ManagerError> unpack_archive_into(const fs::path& archive_path, const fs::path& target,
                                                      EntryRoot root, const UnpackTexts& texts) {
  auto archive = zip::ZipArchive::open(archive_path);
  if (!archive) {
    // A file that cannot be opened is an internal failure, one that opens but is no valid archive
    // an engine failure.
    if (archive.error().kind == zip::ZipError::Kind::open) {
      return std::unexpected(unpack_internal(texts.open_archive, archive.error().message));
    }
    return std::unexpected(unpack_engine(texts.invalid_archive, archive.error().message));
  }
  if (archive->entries().size() > max_unpacked_entries) {
    return std::unexpected(
        unpack_engine(texts.invalid_archive, fmt::format("more than {} entries", max_unpacked_entries)));
  }

  // Sits in the target's own folder, so the final rename stays on one file system. Leftovers from
  // an earlier unpack under the same process id are cleared first, or old files would be mixed
  // into the new tree.
  const fs::path staging = process_sibling(target, "tmp");
  std::error_code ec;
  fs::remove_all(staging, ec);
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(unpack_internal(texts.create_staging, ec.message()));

  std::uint64_t written = 0;
  for (std::size_t index = 0; index < archive->entries().size(); ++index) {
    const zip::ZipEntry& entry = archive->entries()[index];
    auto reader = archive->open_entry(index);
    if (!reader) return std::unexpected(unpack_engine(texts.open_entry, reader.error().message));
    auto name = safe_entry_name(entry.name);
    if (!name) return std::unexpected(ManagerError::engine(std::string(texts.unsafe_entry)));
    // Stripping runs on the cleaned name, so "." and ".." are already resolved. An entry with
    // fewer than two components, such as the top folder itself, is skipped.
    if (root == EntryRoot::strip) {
      auto stripped = strip_archive_root(*name);
      if (!stripped) return std::unexpected(stripped.error());
      if (!*stripped) continue;
      name = std::move(**stripped);
    }
    // Links are skipped after the name check, so a link with a refused name still fails the whole
    // unpack.
    if (is_link_entry(entry)) continue;
    const fs::path out = name->empty() ? staging : staging / *name;
    if (entry.looks_like_directory()) {
      fs::create_directories(out, ec);
      if (ec) return std::unexpected(unpack_internal(texts.create_folder, ec.message()));
      continue;
    }
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(unpack_internal(texts.create_folder, ec.message()));
    if (auto copied = write_unpacked_entry(*reader, out, written); !copied) {
      return std::unexpected(unpack_internal(texts.write_file, copied.error()));
    }
    keep_execute_bits(entry, out);
  }

  // symlink_status looks at the target itself, so a link there is found even when it points
  // nowhere, and remove_all deletes the link and not what it points to. The old tree has to go
  // first because a folder cannot be renamed onto one that has content.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) return std::unexpected(unpack_internal(texts.replace_target, ec.message()));
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(unpack_internal(texts.create_parent, ec.message()));
  fs::rename(staging, target, ec);
  if (ec) return std::unexpected(unpack_internal(texts.enable_target, ec.message()));
  return {};
}

}  // namespace

std::expected<std::string, ManagerError> file_sha256_hex(const fs::path& path) {
  auto digest = win_engine::sha256_file(path);
  if (!digest)
    return std::unexpected(ManagerError::internal(fmt::format("读取 Quorix 组件失败：{}", digest.error().text)));
  return std::move(*digest);
}

fs::path process_sibling(const fs::path& path, std::string_view word) {
  fs::path out = path;
  // Just the part after the last dot is replaced: "node-1.2" with "tmp" and process 42 becomes
  // "node-1.tmp-42". Names that differ in their extension alone therefore share one sibling within
  // a process.
  out.replace_extension(fmt::format("{}-{}", word, platform::current_process_id()));
  return out;
}

std::optional<fs::path> safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = name;
  // A leading prefix: a drive ("C:"), or a UNC or device form
  // ("\\server\share", "\\?\...", "\\.\...") up to its second name.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && is_entry_separator(rest[0]) && is_entry_separator(rest[1])) {
    rest.remove_prefix(2);
    // Drops two names with their separators: "\\server\share\x" leaves "x", and "\\?\C:\x" loses
    // "?" and "C:" and also leaves "x".
    for (int part = 0; part < 2 && !rest.empty(); ++part) {
      std::size_t end = 0;
      while (end < rest.size() && !is_entry_separator(rest[end])) ++end;
      rest.remove_prefix(end);
      if (!rest.empty()) rest.remove_prefix(1);
    }
  }
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // "C:\a\..\b/c" arrives here as "\a\..\b/c": the empty first part is skipped, "a" is kept and
  // then removed by "..", and the result is b/c. "a/../../b" is refused at its second "..". The
  // loop may reach start == size, where the part is empty and skipped, so a trailing separator
  // does no harm.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_entry_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    // A drive-like or stream name after the start would change what a join
    // names on Windows.
    if (part.find(':') != std::string_view::npos) return std::nullopt;
    if (common::is_reserved_windows_name(part)) return std::nullopt;
    kept.push_back(part);
  }
  fs::path out;
  for (const auto part : kept) out /= platform::path_from_utf8(part);
  return out;
}

std::expected<std::optional<fs::path>, ManagerError> strip_archive_root(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    // A trailing separator shows up as an empty last component, which must not count as a name.
    if (part.empty()) continue;
    parts.push_back(part);
  }
  if (parts.size() < 2) return std::optional<fs::path>();
  fs::path out;
  // The first component is checked as well, although it is left out of the result: "top/bin/node"
  // gives "bin/node", while "/bin/node" is refused because its first part is the root.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    if (part.has_root_name() || part.has_root_directory() || part == "." || part == "..") {
      return std::unexpected(ManagerError::engine("Node 运行时压缩包包含不安全路径"));
    }
    if (i > 0) out /= part;
  }
  return std::optional<fs::path>(std::move(out));
}

std::expected<void, ManagerError> unpack_component(const fs::path& archive, const fs::path& target) {
  return unpack_archive_into(archive, target, EntryRoot::keep, component_texts);
}

std::expected<void, ManagerError> install_node_runtime(const fs::path& archive, const fs::path& runtime_dir) {
  return unpack_archive_into(archive, runtime_dir, EntryRoot::strip, node_texts);
}

}  // namespace tvq::app::routing
