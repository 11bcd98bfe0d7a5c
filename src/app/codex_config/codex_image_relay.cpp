/*
 * Saves, removes and reads the image relay's settings, and writes the embedded skill files below
 * the Codex home. Saving checks all input first, then writes the relay file, installs the skills
 * and answers a snapshot. The installers create each folder before writing into it and hand the
 * first failure straight back. Reading the configuration repeats the installation when a relay is
 * configured, so it can write to disk as well.
 */
#include "src/app/codex_config/codex_image_relay.h"

#include <functional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "records/codex_config_records.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/codex_config_snapshot.h"
#include "src/app/codex_skills/skill_files.h"
#include "src/app/codex_config/config_input_checks.h"
#include "src/app/codex_config/image_relay_file.h"
#include "src/app/core/json_store.h"
#include "src/app/core/utf8.h"
#include "platform/private_folders.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

// The trailing slash matters: stripping this prefix from a path leaves the bare template name used
// in the failure text.
constexpr std::string_view templates_folder = "ecom-detail-set/references/templates/";
constexpr std::string_view ecommerce_skills[] = {"ecom-single-image", "ecom-five-hero-images", "ecom-detail-set"};

ManagerError internal(std::string text) { return ManagerError::internal(std::move(text)); }

// `failure` is a format text chosen at run time, so it must hold one placeholder, for the system's
// reason. Missing parents are created too, and a folder that already exists is no error.
std::expected<void, ManagerError> create_folder(const fs::path& folder, std::string_view failure) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(internal(fmt::format(fmt::runtime(failure), ec.message())));
  return {};
}

// The embedded file under `relative`; its failure text takes the system's
// reason as the last placeholder.
std::expected<void, ManagerError> write_skill_file(const fs::path& skills, std::string_view relative,
                                                   const std::function<std::string(std::string_view)>& failure) {
  // The same relative path finds the embedded file and names its place on disk. A path unknown to
  // the embedded set becomes an ordinary failure with the caller's text.
  const skills::SkillFile* file = skills::find_skill_file(relative);
  if (file == nullptr) return std::unexpected(internal(failure("embedded file missing")));
  if (auto written = atomic_write(skills / fs::path(std::string(relative)), file->bytes); !written) {
    return std::unexpected(internal(failure(written.error().message)));
  }
  return {};
}

// Turns a text with one placeholder into the callback write_skill_file expects. The lambda keeps
// only a view, so the text must outlive it; the callers pass string literals.
auto fixed_failure(std::string_view text) {
  return [text](std::string_view reason) { return fmt::format(fmt::runtime(text), reason); };
}

}  // namespace

std::expected<void, ManagerError> install_ecommerce_skills(const fs::path& codex_home) {
  const fs::path skills = codex_home / "skills";
  // Each skill gets its folder and its SKILL.md here; the script and the templates follow below,
  // because only one skill has each of them.
  for (const std::string_view skill : ecommerce_skills) {
    if (auto made = create_folder(skills / skill, "创建电商技能目录失败：{}"); !made) return made;
    const auto failure = [skill](std::string_view reason) {
      return fmt::format("安装电商技能 {} 失败：{}", skill, reason);
    };
    if (auto written = write_skill_file(skills, fmt::format("{}/SKILL.md", skill), failure); !written) {
      return written;
    }
  }
  if (auto made = create_folder(skills / "ecom-single-image" / "scripts", "创建电商生成脚本目录失败：{}"); !made) {
    return made;
  }
  if (auto written = write_skill_file(skills, "ecom-single-image/scripts/generate_image.py",
                                      fixed_failure("安装电商生成脚本失败：{}"));
      !written) {
    return written;
  }
  if (auto made = create_folder(skills / "ecom-detail-set" / "references" / "templates", "创建电商模板目录失败：{}");
      !made) {
    return made;
  }
  // Templates are picked from the embedded set by their path, so one added under that prefix is
  // installed without a change here.
  for (const auto& file : skills::ecommerce_skill_files()) {
    if (!file.path.starts_with(templates_folder)) continue;
    const std::string_view name = file.path.substr(templates_folder.size());
    const auto failure = [name](std::string_view reason) { return fmt::format("安装电商模板 {} 失败：{}", name, reason); };
    if (auto written = write_skill_file(skills, file.path, failure); !written) return written;
  }
  return {};
}

std::expected<void, ManagerError> install_image_relay_skill(const fs::path& config_path) {
  // The parent folder of config.toml serves as the Codex home; a bare file name gives no place to
  // install to.
  if (!config_path.has_parent_path()) return std::unexpected(internal("无法定位 Codex 配置目录"));
  const fs::path home = config_path.parent_path();
  const fs::path skills = home / "skills";
  if (auto made = create_folder(skills / "imagegen-relay" / "scripts", "创建生图技能目录失败：{}"); !made) return made;
  const std::pair<std::string_view, std::string_view> relay_files[] = {
      {"imagegen-relay/SKILL.md", "安装生图技能说明失败：{}"},
      {"imagegen-relay/scripts/imagegen_relay.py", "安装生图技能脚本失败：{}"},
      {"imagegen-relay/scripts/imagegen_relay.ps1", "安装 Windows 生图技能脚本失败：{}"},
  };
  // Each file carries its own failure text, so the message tells which of them could not be
  // written.
  for (const auto& [relative, failure] : relay_files) {
    if (auto written = write_skill_file(skills, relative, fixed_failure(failure)); !written) return written;
  }
  return install_ecommerce_skills(home);
}

SnapshotResult set_image_generation(std::string_view api_key, std::string_view model, std::string_view base_url,
                                    bool codex_running) {
  auto key = check_max_chars(api_key, "生图 API Key");
  if (!key) return std::unexpected(key.error());
  // A key with a control character inside is refused with the same text as an empty one.
  if (key->empty() || holds_control_character(*key)) {
    return std::unexpected(ManagerError::engine("生图 API Key 不能为空"));
  }
  auto chosen_model = check_max_chars(model, "生图模型");
  if (!chosen_model) return std::unexpected(chosen_model.error());
  // The default is filled in before the relay text is built, so the saved file names a model
  // explicitly.
  if (chosen_model->empty()) *chosen_model = default_image_model;
  auto config = codex_config_path();
  if (!config) return std::unexpected(config.error());
  auto base = check_max_chars(base_url, "生图 API Base URL");
  if (!base) return std::unexpected(base.error());
  if (base->empty()) return std::unexpected(ManagerError::engine("请填写生图 API Base URL"));

  const fs::path relay = image_relay_config_path(*config);
  if (relay.has_parent_path()) {
    // The folder may not exist yet, and the relay file can only be written once it does. The call
    // answers an error code, which is true on failure.
    if (auto failed = platform::create_private_folders(relay.parent_path())) {
      return std::unexpected(internal(fmt::format("创建 Codex 配置目录失败：{}", failed.message())));
    }
  }
  const std::string text = records::write_image_relay_config_text({*key, *base, *chosen_model});
  // The relay is written before the skills, so a failed write installs nothing.
  if (auto written = write_image_relay_config(relay, text); !written) return std::unexpected(written.error());
  if (auto installed = install_image_relay_skill(*config); !installed) return std::unexpected(installed.error());
  return config_snapshot(*config, codex_running);
}

SnapshotResult delete_image_generation_key(bool codex_running) {
  auto config = codex_config_path();
  if (!config) return std::unexpected(config.error());
  const fs::path relay = image_relay_config_path(*config);
  std::error_code ec;
  // Looks at the link itself and not its target: a link whose target is gone is still found, and
  // remove then deletes the link, never the target.
  if (fs::symlink_status(relay, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove(relay, ec);
    if (ec) return std::unexpected(internal(fmt::format("删除独立生图 API Key 失败：{}", ec.message())));
    // The backup is the relay from before its last save: the key would
    // survive on disk in it.
    fs::remove(sibling_path(relay, "bak"), ec);
    // A backup that does not exist sets no error, so a relay saved only once can be deleted as
    // well.
    if (ec) return std::unexpected(internal(fmt::format("删除 imagegen-relay.json.bak 失败：{}", ec.message())));
  }
  return config_snapshot(*config, codex_running);
}

SnapshotResult get_config(bool codex_running) {
  auto config = codex_config_path();
  if (!config) return std::unexpected(config.error());
  // Without a configured relay, this read leaves the skills folder untouched.
  if (image_relay_configured(*config)) {
    if (auto installed = install_image_relay_skill(*config); !installed) return std::unexpected(installed.error());
  }
  return config_snapshot(*config, codex_running);
}

}  // namespace tvq::app
