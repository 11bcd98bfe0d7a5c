/*
 * Splits the embedded skill table into two views at one count, the length of its leading run of
 * relay_folder paths, so the views cover the table without overlap, and finds single files by
 * path.
 */
#include "src/app/codex_skills/skill_files.h"

#include <algorithm>

namespace tvq::skills {

namespace {

constexpr std::string_view relay_folder = "imagegen-relay/";

// Counting stops at the first other folder; a relay file placed later would land in the e-commerce
// view.
std::size_t relay_file_count() {
  const auto files = codex_skill_files();
  return static_cast<std::size_t>(std::ranges::find_if_not(files, [](const SkillFile& file) {
                                    return file.path.starts_with(relay_folder);
                                  }) - files.begin());
}

}  // namespace

std::span<const SkillFile> image_relay_skill_files() {
  return codex_skill_files().first(relay_file_count());
}

std::span<const SkillFile> ecommerce_skill_files() {
  return codex_skill_files().subspan(relay_file_count());
}

const SkillFile* find_skill_file(std::string_view path) {
  const auto files = codex_skill_files();
  const auto found = std::ranges::find(files, path, &SkillFile::path);
  return found == files.end() ? nullptr : &*found;
}

}  // namespace tvq::skills
