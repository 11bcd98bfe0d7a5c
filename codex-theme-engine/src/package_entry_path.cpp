/*
 * Stored names go through two passes: the first resolves `.` and `..` against the names kept so
 * far, the second joins the result with `\` and splits it anew, so a path that the first pass
 * itself formed is judged as a whole.
 */
#include "codex-theme-engine/src/package_entry_path.h"

#include "common/utf8.h"
#include "common/windows_names.h"

namespace tvq::theme {
namespace {

bool begins_with_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

}  // namespace

std::optional<RelativePath> enclosed_entry_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  const SplitPath split = split_windows_path(stored);
  RelativePath kept;
  for (const PathComponent& component : split.components) {
    switch (component.kind) {
      case PathComponent::Kind::CurrentDir:
        break;
      case PathComponent::Kind::ParentDir:
        if (kept.names.empty()) return std::nullopt;
        kept.names.pop_back();
        break;
      case PathComponent::Kind::Name:
        // `a/C:b` leaves only `C:b` here, which the second split reads as a drive prefix and
        // refuses; a leading `C:b` has already lost its drive in the split above and keeps `b`.
        if (begins_with_drive(component.text)) kept.names.clear();
        kept.names.emplace_back(component.text);
        break;
    }
  }
  return kept;
}

std::optional<RelativePath> package_entry_path(std::string_view stored) {
  const auto enclosed = enclosed_entry_name(stored);
  if (!enclosed) return std::nullopt;
  auto relative = safe_relative_path(common::utf8_lossy(entry_path_text(*enclosed)));
  if (!relative) return std::nullopt;
  for (const auto& name : relative->names) {
    if (common::is_reserved_windows_name(name)) return std::nullopt;
  }
  // A name such as `a/..` passes with no names, so callers must expect an empty path.
  return relative;
}

std::string entry_path_text(const RelativePath& path) {
  std::string text;
  for (const auto& name : path.names) {
    if (!text.empty()) text += '\\';
    text += name;
  }
  return text;
}

}  // namespace tvq::theme
