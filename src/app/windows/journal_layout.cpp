/*
 * Decides whether the three paths in an install journal may be acted on. The install path is
 * judged first against the platform, home and protected-location rules; the backup and staged copy
 * are then measured against the install's parent folder, name by name. Everything works on the
 * text of the paths, without asking the disk whether they exist. One failed test rejects the whole
 * journal, so a caller gets either a full set of paths or nothing.
 */
#include "src/app/windows/journal_layout.h"

#include "codex-win-engine/src/portable_install.h"
#include "common/utf8.h"
#include "src/app/windows/install_root_paths.h"
#include "src/app/windows/journal_files.h"
#include "src/app/macos/mac_swap_layout.h"
#include "src/app/core/path_text.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

// The names of a path as texts; nothing when it climbs ("..") or names
// itself (".") anywhere, which no path the install writes does.
std::optional<std::vector<std::string>> plain_parts(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    std::string text = platform::path_to_utf8(part);
    // A trailing separator yields an empty last part; dropping it keeps the part counts used for
    // the depth tests right.
    if (text.empty()) continue;
    if (text == "." || text == "..") return std::nullopt;
    parts.push_back(std::move(text));
  }
  return parts;
}

bool same_name(std::string_view a, std::string_view b, Platform platform) {
  if (platform != Platform::Windows) return a == b;
  // Windows names are case-blind and both separators are roots.
  return normalize_path_for_compare(a) == normalize_path_for_compare(b);
}

// `inner` equals `outer` or lies inside it.
bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner, Platform platform) {
  // Comparing whole names keeps "/a/bc" from counting as inside "/a/b", which a plain text prefix
  // test would accept.
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (!same_name(outer[i], inner[i], platform)) return false;
  }
  return true;
}

bool named_with_prefix(const std::string& name, std::string_view prefix) {
  // Strictly longer, so a bare prefix with no id after it is refused.
  return name.size() > prefix.size() && name.starts_with(prefix);
}

bool install_path_allowed(const std::string& text, const InstallPathRules& rules) {
  if (!is_absolute_path_text(text, rules.platform)) return false;
  const auto parts = plain_parts(platform::path_from_utf8(text));
  // A drive root has no file name, and neither has "/opt/Codex/"; for the latter parent_path()
  // would give "/opt/Codex" instead of "/opt" and shift every later depth test.
  if (!parts || !platform::path_from_utf8(text).has_filename()) return false;
  if (is_protected_install_location(text, rules.platform, rules.protected_locations)) return false;
  if (rules.home) {
    const auto home = plain_parts(platform::path_from_utf8(*rules.home));
    // The install is the outer path here: with home "/home/u", both "/home" and "/home/u" are
    // refused, while "/home/u/apps/Codex" passes.
    if (home && holds(*parts, *home, rules.platform)) return false;
  }
  return true;
}

}  // namespace

InstallPathRules current_install_path_rules() {
  return InstallPathRules{
      .platform = running_platform(),
      .home = current_user_folders().home,
      .protected_locations = protected_install_locations(),
  };
}

std::optional<CheckedJournalPaths> check_journal_paths(const records::InstallTransaction& tx,
                                                       const InstallPathRules& rules) {
  const std::string& install_text = tx.install_path.unchecked();
  if (!install_path_allowed(install_text, rules)) return std::nullopt;
  CheckedJournalPaths checked{
      .install = unchecked_path(tx.install_path),
      .backup = unchecked_path(tx.backup_path),
      .new_copy = unchecked_path(tx.new_path),
      .staging_folder = std::nullopt,
  };
  // The backup's name follows the bundle's own on a Mac; the portable
  // install's folder is always "Codex".
  const bool mac = tx.kind == records::InstallTransactionKind::MacosSwap;
  const std::string backup_prefix =
      mac ? platform::path_to_utf8(checked.install.filename()) + std::string(mac_backup_infix)
          : std::string(win_engine::portable_backup_prefix);
  const std::string_view staging_prefix = mac ? mac_staging_prefix : win_engine::portable_staging_prefix;
  // Lets the single folder name compared below serve both journal kinds.
  static_assert(mac_staging_folder_name == win_engine::portable_staging_folder_name);

  const fs::path parent = checked.install.parent_path();
  const auto parent_parts = plain_parts(parent);
  const auto backup_parts = plain_parts(checked.backup);
  const auto new_parts = plain_parts(checked.new_copy);
  if (!parent_parts || !backup_parts || !new_parts) return std::nullopt;

  // The backup: a sibling of the install named as the install names it.
  const std::size_t depth = parent_parts->size();
  if (backup_parts->size() != depth + 1 || !holds(*parent_parts, *backup_parts, Platform::Linux) ||
      !named_with_prefix(backup_parts->back(), backup_prefix)) {
    return std::nullopt;
  }
  // The staged copy: strictly inside one install's staging folder.
  if (new_parts->size() < depth + 3 || !holds(*parent_parts, *new_parts, Platform::Linux) ||
      (*new_parts)[depth] != win_engine::portable_staging_folder_name ||
      !named_with_prefix((*new_parts)[depth + 1], staging_prefix)) {
    return std::nullopt;
  }
  // Built from the checked parts, so a staged copy nested several levels down still yields the
  // prefixed folder directly under staging.
  checked.staging_folder = parent / platform::path_from_utf8(win_engine::portable_staging_folder_name) /
                           platform::path_from_utf8((*new_parts)[depth + 1]);
  return checked;
}

}  // namespace tvq::app
