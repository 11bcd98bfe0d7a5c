/*
 * Walks a package's zip entries in order and returns the sum of their expanded sizes, stopping at
 * the first entry that breaks a rule. validate_package_zip opens each entry, checks its name and
 * declared size, then sends links to check_link_entry and everything else to count_up_to. Both
 * hand back the bytes really read, which the loop compares with the budget and the declared size
 * before adding them to the total. The helpers bound their own reads, so a false declared size
 * cannot cause endless expansion.
 */
#include "src/app/macos/mac_zip_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "src/app/core/install_common.h"
#include "src/app/macos/mac_package_paths.h"

namespace tvq::app {
namespace {

using errors::ManagerError;
using common::zip::ZipArchive;
using common::zip::ZipEntryReader;

constexpr std::uint32_t unix_link_type = 0120000;

// The link type has two bits set and both must be there: 0120777 matches, while a regular file's
// 0100644 leaves only 0100000 after the mask. An entry without a Unix mode counts as an ordinary
// one.
bool is_symbolic_link(const common::zip::ZipEntry& entry) {
  const auto mode = entry.unix_mode();
  return mode && (*mode & unix_link_type) == unix_link_type;
}

// Reads up to `limit` bytes: fewer only at the entry's end.
std::expected<std::string, common::zip::ZipError> read_up_to(ZipEntryReader& reader, std::uint64_t limit) {
  std::string out;
  std::array<char, 4096> buffer{};
  while (out.size() < limit) {
    // Never asks for more than is left, so the result cannot pass `limit`: with 5000 allowed, a
    // first full read takes 4096 bytes and the next asks for 904.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - out.size()));
    auto got = reader.read(std::span<char>(buffer).first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    out.append(buffer.data(), *got);
  }
  return out;
}

// Streams the entry into `sink` and drops it; stops after `limit` bytes.
std::expected<std::uint64_t, common::zip::ZipError> count_up_to(ZipEntryReader& reader, std::uint64_t limit,
                                                                std::span<char> sink) {
  std::uint64_t count = 0;
  while (count < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sink.size(), limit - count));
    auto got = reader.read(sink.first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    count += *got;
  }
  return count;
}

// The link's target, once it is known to be a sound one inside its bundle.
std::expected<std::uint64_t, ManagerError> check_link_entry(ZipEntryReader& reader, const std::string& stored_name,
                                                            const std::vector<std::string>& relative,
                                                            const MacPackageLimits& limits) {
  const std::uint64_t declared = reader.entry().size;
  if (declared < 1 || declared > limits.zip_link_bytes) {
    return std::unexpected(ManagerError::engine(fmt::format("ZIP 包含无效符号链接：{}", stored_name)));
  }
  // The one extra byte tells a target of exactly the allowed length from a longer one; without it
  // an overlong target would be cut short and pass.
  auto target = read_up_to(reader, limits.zip_link_bytes + 1);
  if (!target) return std::unexpected(install_errors::zip_symlink_read(target.error().message));
  if (target->empty() || target->size() > limits.zip_link_bytes) {
    return std::unexpected(ManagerError::engine(fmt::format("ZIP 符号链接实际展开大小超出允许范围：{}", stored_name)));
  }
  if (!common::is_valid_utf8(*target)) return std::unexpected(install_errors::zip_symlink_target_not_utf8(stored_name));
  const std::string relative_text = common::utf8_lossy(join_package_path(relative));
  // At least two parts, the first an .app name: `X.app/link` can pass, a link at the archive's top
  // level or in place of the bundle itself cannot.
  if (relative.size() < 2 || !is_app_bundle_name(relative.front())) {
    return std::unexpected(ManagerError::engine(fmt::format("ZIP 符号链接不在物理 .app 目录内：{}", relative_text)));
  }
  if (target->find('\0') != std::string::npos) {
    return std::unexpected(ManagerError::engine(fmt::format("ZIP 符号链接目标无效：{}", relative_text)));
  }
  // A relative target is resolved from the folder holding the link, so the link's own name is
  // dropped first.
  const std::vector<std::string> link_folder(relative.begin(), relative.end() - 1);
  if (!link_target_stays_in_bundle(link_folder, *target)) {
    return std::unexpected(
        ManagerError::engine(fmt::format("ZIP 符号链接会逃出应用目录：{} -> {}", relative_text, *target)));
  }
  return target->size();
}

}  // namespace

std::expected<std::uint64_t, ManagerError> validate_package_zip(const ZipArchive& archive,
                                                                const MacPackageLimits& limits) {
  const auto& entries = archive.entries();
  if (entries.empty() || entries.size() > limits.zip_entries) {
    return std::unexpected(ManagerError::engine(fmt::format("ZIP 条目数 {} 超出允许范围", entries.size())));
  }
  std::vector<char> sink(256 * 1024);
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    auto reader = archive.open_entry(index, ZipArchive::StatedSize::counted);
    if (!reader) return std::unexpected(install_errors::zip_entry_read(reader.error().message));
    const common::zip::ZipEntry& entry = entries[index];
    // Stored names are bytes; messages are text.
    const std::string shown = common::utf8_lossy(entry.name);
    const auto relative = package_relative_path(entry.name);
    if (!relative) return std::unexpected(ManagerError::engine(fmt::format("ZIP 包含不安全路径：{}", shown)));
    // With a limit of 100 and 60 already used, 40 remain: an entry declaring 41 is refused unread.
    // One declaring 30 that expands without end is read to 41 bytes and refused as over budget;
    // one that yields 35 fails the equality check below. The min keeps the unsigned subtraction
    // from wrapping.
    const std::uint64_t remaining = limits.zip_unpacked_bytes - std::min(total, limits.zip_unpacked_bytes);
    if (entry.size > remaining) {
      return std::unexpected(ManagerError::engine(fmt::format("ZIP 声明解压后大小超出允许范围：{}", shown)));
    }
    std::uint64_t actual = 0;
    if (is_symbolic_link(entry)) {
      auto link = check_link_entry(*reader, shown, *relative, limits);
      if (!link) return std::unexpected(link.error());
      actual = *link;
    } else {
      auto streamed = count_up_to(*reader, remaining + 1, sink);
      if (!streamed) return std::unexpected(install_errors::zip_entry_expand(streamed.error().message));
      actual = *streamed;
    }
    if (actual > remaining) {
      return std::unexpected(ManagerError::engine(fmt::format("ZIP 实际解压后大小超出允许范围：{}", shown)));
    }
    if (actual != entry.size) {
      return std::unexpected(ManagerError::engine(
          fmt::format("ZIP 条目声明大小与实际展开大小不一致：{}（{} != {}），拒绝安装", shown, entry.size, actual)));
    }
    total += actual;
  }
  return total;
}

}  // namespace tvq::app
