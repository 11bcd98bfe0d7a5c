// The image relay's save and delete, its skill installation (order, backups,
// the first failing write) and the configuration read that reinstalls it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/codex_config/codex_image_relay.h"
#include "src/app/codex_skills/skill_files.h"
#include "src/app/core/json_store.h"
#include "src/commands/codex_running.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/command_world.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

fs::path relay_in(const tvq::testing::Sandbox& sandbox) { return sandbox.codex_home() / "imagegen-relay.json"; }
fs::path skills_in(const tvq::testing::Sandbox& sandbox) { return sandbox.codex_home() / "skills"; }

// Compares every installed file byte for byte with the built-in list, so a missing, shortened or
// edited file fails.
void expect_all_skills(const tvq::testing::Sandbox& sandbox) {
  for (const auto& file : tvq::skills::codex_skill_files()) {
    EXPECT_EQ(read_file(skills_in(sandbox) / std::string(file.path)), file.bytes) << file.path;
  }
}

TEST(SetImageGeneration, StoresTrimmedValuesAndInstallsEverySkill) {
  tvq::testing::Sandbox sandbox;
  // Trimming covers Unicode blanks too, here the ideographic space U+3000 before the URL. A model
  // of nothing but blanks is replaced by the default, and the default is what gets stored.
  auto snapshot = tvq::app::set_image_generation(" sk-relay \n", "\t", "\u3000https://img.example.com/v1 ", false);
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_EQ(read_file(relay_in(sandbox)),
            R"({"api_key":"sk-relay","base_url":"https://img.example.com/v1","model":"gpt-image-2"})");
  EXPECT_TRUE(snapshot->image_generation_api_key_configured);
  EXPECT_EQ(snapshot->image_generation_base_url, "https://img.example.com/v1");
  expect_all_skills(sandbox);
  // The failing-write test below counts on this number: its last case breaks write 32, the final
  // file.
  EXPECT_EQ(tvq::skills::codex_skill_files().size(), 32u);

  // The base URL is not checked for a scheme, so a bare host name is stored as given.
  ASSERT_TRUE(tvq::app::set_image_generation("sk-2", " img-model ", "relay.local", false));
  EXPECT_EQ(read_file(relay_in(sandbox)), R"({"api_key":"sk-2","base_url":"relay.local","model":"img-model"})");
}

TEST(SetImageGeneration, RefusesBadValuesBeforeWritingAnything) {
  // One byte over the limit; the accepted save at the end of the test uses exactly 8192.
  const std::string long_text(8193, 'k');
  const auto engine = [](std::string text) { return ManagerError::engine(std::move(text)); };
  struct Case {
    std::string key, model, base;
    ManagerError error;
  };
  // A control character inside the key, a line feed or U+0085, gives the same text as an empty
  // key. Trimming happens first, so only characters left in the middle are refused this way.
  const std::vector<Case> cases = {
      {long_text, "", "https://x", engine("生图 API Key 不能超过 8192 个字符")},
      {"  ", "", "https://x", engine("生图 API Key 不能为空")},
      {"sk-a\nb", "", "https://x", engine("生图 API Key 不能为空")},
      {"sk-\u0085x", "", "https://x", engine("生图 API Key 不能为空")},
      {"sk", long_text, "https://x", engine("生图模型 不能超过 8192 个字符")},
      {"sk", "", " \t ", engine("请填写生图 API Base URL")},
      {"sk", "", long_text, engine("生图 API Base URL 不能超过 8192 个字符")},
  };
  // One sandbox serves all cases: any write by any of them would create the home folder, which
  // must still be missing after the loop.
  tvq::testing::Sandbox sandbox;
  for (const auto& c : cases) {
    const auto result = tvq::app::set_image_generation(c.key, c.model, c.base, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error) << c.error.text;
  }
  EXPECT_FALSE(fs::exists(sandbox.codex_home()));
  EXPECT_TRUE(tvq::app::set_image_generation(std::string(8192, 'k'), "", "https://x", false));
}

TEST(SetImageGeneration, SecondSaveLeavesBackupsOfTheFirst) {
  tvq::testing::Sandbox sandbox;
  ASSERT_TRUE(tvq::app::set_image_generation("sk-first", "m1", "https://one", false));
  const std::string first = read_file(relay_in(sandbox));
  ASSERT_TRUE(tvq::app::set_image_generation("sk-second", "m2", "https://two", false));
  EXPECT_EQ(read_file(sandbox.codex_home() / "imagegen-relay.json.bak"), first);
  // The skill bytes do not differ between the two saves, yet each file has a backup. The first
  // save found nothing to back up, so these show that the second one rewrote every file.
  for (const auto& file : tvq::skills::codex_skill_files()) {
    EXPECT_EQ(read_file(skills_in(sandbox) / (std::string(file.path) + ".bak")), file.bytes) << file.path;
  }
}

TEST(GetConfig, ReinstallsSkillsOnlyWhileTheRelayIsConfigured) {
  tvq::testing::Sandbox sandbox;
  ASSERT_TRUE(tvq::app::get_config(false));
  // A relay file with a blank key counts as not configured, so reading the config still installs
  // nothing.
  write_file(relay_in(sandbox), R"({"api_key":"  ","base_url":"https://x"})");
  ASSERT_TRUE(tvq::app::get_config(false));
  EXPECT_FALSE(fs::exists(skills_in(sandbox)));

  ASSERT_TRUE(tvq::app::set_image_generation("sk", "", "https://x", false));
  // Three kinds of change are tried: a deleted file and an edited one must both come back as
  // shipped, while a skill folder the app does not own must stay untouched.
  const fs::path ugc = skills_in(sandbox) / "ecom-detail-set/references/templates/07-ugc-style.json";
  fs::remove(ugc);
  write_file(skills_in(sandbox) / "imagegen-relay/SKILL.md", "edited\n");
  write_file(skills_in(sandbox) / "mine/SKILL.md", "kept\n");
  ASSERT_TRUE(tvq::app::get_config(false));
  expect_all_skills(sandbox);
  EXPECT_EQ(read_file(skills_in(sandbox) / "mine/SKILL.md"), "kept\n");
}

// The Nth skill write fails: the install stops there with that step's text,
// the files before it stay written and none after it is attempted.
TEST(InstallImageRelaySkill, StopsAtTheFirstFailingWrite) {
  // The numbers follow the install order: three relay files, three ecommerce skill texts, one
  // script, then 25 templates. Template 01 is therefore write 8 and template 25 is write 32.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "安装生图技能说明失败："},
      {2, "安装生图技能脚本失败："},
      {3, "安装 Windows 生图技能脚本失败："},
      {4, "安装电商技能 ecom-single-image 失败："},
      {6, "安装电商技能 ecom-detail-set 失败："},
      {7, "安装电商生成脚本失败："},
      {8, "安装电商模板 01-hero-image.json 失败："},
      {32, "安装电商模板 25-sports-campaign.json 失败："},
  };
  // Taken before any override, so the replacement below can pass the other writes on to the real
  // file system.
  const auto real = tvq::app::system_file_ops();
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  const auto files = tvq::skills::codex_skill_files();
  for (const auto& [failing, text] : cases) {
    tvq::testing::Sandbox sandbox;
    std::atomic<int> writes = 0;
    auto ops = real;
    ops.write_new_file = [&](const fs::path& path, std::string_view bytes, tvq::platform::FileAccess access) {
      // The chosen write reports a full disk without touching anything; the others really happen.
      // Each is counted before the comparison, so the first write is number 1.
      return ++writes == failing ? full : real.write_new_file(path, bytes, access);
    };
    tvq::app::ScopedFileOps scoped(ops);
    const auto result = tvq::app::install_image_relay_skill(sandbox.codex_home() / "config.toml");
    ASSERT_FALSE(result) << failing;
    EXPECT_EQ(result.error().kind, ManagerError::Kind::Internal);
    EXPECT_EQ(result.error().text, text + full.message()) << failing;
    // The count stops at the failing write, which proves that nothing after it was even attempted.
    EXPECT_EQ(writes, failing);
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
      // The file at index i is write i + 1. With write 4 failing, indexes 0 to 2 exist and index 3
      // onwards do not. This holds only while the list is in the same order as the install.
      EXPECT_EQ(fs::exists(skills_in(sandbox) / std::string(files[i].path)), i + 1 < failing) << files[i].path;
    }
  }
}

TEST(InstallImageRelaySkill, FolderFailuresAndWhatTheyFail) {
  tvq::testing::Sandbox sandbox;
  // A plain file occupies the folder's name, which makes creating the folder fail on any platform
  // without changing permissions.
  write_file(skills_in(sandbox) / "imagegen-relay", "a file where the folder goes");
  auto result = tvq::app::install_image_relay_skill(sandbox.codex_home() / "config.toml");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("创建生图技能目录失败：")) << result.error().text;

  // The relay stays saved although its skills could not be installed, and
  // every read fails until they can.
  const auto saved = tvq::app::set_image_generation("sk", "", "https://x", false);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().text.starts_with("创建生图技能目录失败："));
  EXPECT_TRUE(fs::exists(relay_in(sandbox)));
  EXPECT_FALSE(tvq::app::get_config(false));
  // Removing the obstacle is enough: the relay is still stored, so the next read installs the
  // skills without another save.
  fs::remove(skills_in(sandbox) / "imagegen-relay");
  ASSERT_TRUE(tvq::app::get_config(false));
  expect_all_skills(sandbox);

  fs::remove_all(skills_in(sandbox) / "ecom-detail-set");
  // Blocking the references folder lets the install get past the skill folders and fail at the
  // templates folder, which has its own text.
  write_file(skills_in(sandbox) / "ecom-detail-set/references", "file");
  result = tvq::app::install_ecommerce_skills(sandbox.codex_home());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("创建电商模板目录失败：")) << result.error().text;
  // The home is derived from the parent of the config path, and a bare file name has no parent to
  // use.
  EXPECT_EQ(tvq::app::install_image_relay_skill("config.toml").error(),
            ManagerError::internal("无法定位 Codex 配置目录"));
}

TEST(DeleteImageGenerationKey, RemovesTheRelayAndItsBackupButNotTheSkills) {
  tvq::testing::Sandbox sandbox;
  // Deleting when nothing is stored succeeds and does not create the home folder.
  ASSERT_TRUE(tvq::app::delete_image_generation_key(false));
  EXPECT_FALSE(fs::exists(sandbox.codex_home()));

  // The second save puts sk-1 into the backup, so the deletion has to remove both files for no key
  // to remain.
  ASSERT_TRUE(tvq::app::set_image_generation("sk-1", "", "https://x", false));
  ASSERT_TRUE(tvq::app::set_image_generation("sk-2", "", "https://x", false));
  const auto snapshot = tvq::app::delete_image_generation_key(false);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->image_generation_api_key_configured);
  EXPECT_FALSE(fs::exists(relay_in(sandbox)));
  EXPECT_FALSE(fs::exists(sandbox.codex_home() / "imagegen-relay.json.bak"));
  expect_all_skills(sandbox);
}

TEST(ImageRelayCommands, BusyRefusesTheWritesOnly) {
  tvq::testing::Sandbox sandbox;
  tvq::test::CommandWorld world;
  const json relay = {{"apiKey", "sk"}, {"model", ""}, {"baseUrl", "https://x"}};
  // The started operation is never ended here, so every call that follows meets the busy state.
  ASSERT_TRUE(world.call("begin_operation", {{"kind", "install"}}).answer->ok);
  const auto busy = tvq::test::err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置");
  EXPECT_EQ(world.call("codex_config_set_image_generation_api_key", relay).answer, busy);
  EXPECT_EQ(world.call("codex_config_delete_image_generation_api_key").answer, busy);
  EXPECT_FALSE(fs::exists(relay_in(sandbox)));
  // The relay is written by hand because the command that would save it is refused while busy.
  // Reading the config is still allowed and still reinstalls the skills.
  write_file(relay_in(sandbox), R"({"api_key":"sk"})");
  EXPECT_TRUE(world.call("codex_config_get").answer->ok);
  expect_all_skills(sandbox);
}

TEST(ImageRelayCommands, DriverSession) {
  tvq::testing::Sandbox sandbox;
  const auto lines = tvq::test::drive_in(
      sandbox,
      R"({"cmd":"codex_config_set_image_generation_api_key","args":{"apiKey":" sk-d ","model":"","baseUrl":"https://img/v1"}})"
      "\n"
      R"({"cmd":"codex_config_set_image_generation_api_key","args":{"apiKey":"a\nb","model":"","baseUrl":"https://img"}})"
      "\n"
      R"({"cmd":"codex_config_get","args":{}})"
      "\n"
      R"({"cmd":"codex_config_delete_image_generation_api_key","args":{}})"
      "\n"
      R"({"cmd":"codex_config_set_image_generation_api_key","args":{"apiKey":"sk"}})"
      "\n");
  // One answer line per command, in the order sent. The check must stop the test, because the
  // lines are indexed below.
  ASSERT_EQ(lines.size(), 5u);
  const auto answer = [&](std::size_t i) { return json::parse(lines[i]); };
  EXPECT_EQ(answer(0)["ok"]["imageGenerationApiKeyConfigured"], true);
  EXPECT_EQ(answer(0)["ok"]["imageGenerationModel"], "gpt-image-2");
  EXPECT_EQ(answer(1)["err"]["message"], "update engine error: 生图 API Key 不能为空");
  // The refused save in between left the first one's base URL in place.
  EXPECT_EQ(answer(2)["ok"]["imageGenerationBaseUrl"], "https://img/v1");
  EXPECT_EQ(answer(3)["ok"]["imageGenerationApiKeyConfigured"], false);
  // The last command lacks model and baseUrl; it is answered with an error and must not bring back
  // the relay file that was just deleted.
  EXPECT_TRUE(answer(4).contains("err"));
  EXPECT_FALSE(fs::exists(relay_in(sandbox)));
  expect_all_skills(sandbox);
}

}  // namespace
