#pragma once
// The skill files that the configuration editor installs under the Codex
// home's "skills" folder. The build step embeds them byte for byte from
// src/app/codex_skills/skills (no compression, no line-end conversion); they
// are plain constant data, safe to read from any thread.

#include <span>
#include <string_view>

namespace tvq::skills {

struct SkillFile {
  std::string_view path;   // under the skills folder, '/'-separated: "imagegen-relay/SKILL.md"
  std::string_view bytes;  // the file's exact content
};

// Every skill file, in the order they are installed.
std::span<const SkillFile> codex_skill_files();

// The relay skill "imagegen-relay": the leading files of that order.
std::span<const SkillFile> image_relay_skill_files();

// The e-commerce skills: the files after the relay skill's.
std::span<const SkillFile> ecommerce_skill_files();

// The file stored under exactly this path, or null.
const SkillFile* find_skill_file(std::string_view path);

}  // namespace tvq::skills
