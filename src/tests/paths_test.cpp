/*
 * Checks how the data folder, the staging root and the Codex home are worked out from environment
 * variables and from what lies on disk. The functions under test give a fresh answer after a
 * variable changes, so a test sets variables through the sandbox and simply calls them again.
 * Asking for the data folder can also move a legacy folder into place, which makes the first call
 * in a test differ from later ones. The fixture gives a test its own sandbox and temporary folder,
 * so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/app/core/paths.h"
#include "platform/known_folders.h"
#include "src/tests/log_capture.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::app::PackagedSmokeRun;
using tvq::log::Level;

namespace {

// A sandbox whose temporary folder is its own, so smoke-run folders and
// staging roots stay inside it.
struct PathsTest : ::testing::Test {
  tvq::testing::Sandbox sandbox;
  // Computed from the sandbox while the fixture is being constructed, so `sandbox` has to stay
  // declared above it.
  fs::path temp = sandbox.root() / "tmp";

  void SetUp() override {
    fs::create_directories(temp);
    sandbox.set_temp_folder(temp);
  }
  // Sets both variables together, so a loop over cases carries nothing over from the case before.
  // An empty optional stands for an absent variable, which is a different input from an empty
  // string.
  void smoke(const std::optional<std::string>& id, const std::optional<std::string>& dir) {
    sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", id);
    sandbox.set_env("TVQ_PACKAGED_SMOKE_DATA_DIR", dir);
  }
};

}  // namespace

TEST_F(PathsTest, NoSmokeRunUsesTheUserFolders) {
  EXPECT_EQ(tvq::app::packaged_smoke_run().kind, PackagedSmokeRun::Kind::NotSmokeRun);
  EXPECT_EQ(tvq::app::manager_data_dir(), tvq::platform::app_data_folder().value());
  EXPECT_EQ(tvq::app::staging_root(), tvq::platform::app_data_folder().value() / "staging");
  // Asking for the staging root yields a path but creates no folder. Whoever stages files has to
  // create it.
  EXPECT_FALSE(fs::exists(tvq::app::staging_root().value()));
}

TEST_F(PathsTest, ValidSmokeRunIsolatesDataAndStaging) {
  const fs::path dir = temp / "zorv-tessarin-smoke-ci_run-7";
  fs::create_directories(dir);
  // The trailing slash must not change the outcome: both spellings resolve to the same canonical
  // folder. The expected values are canonical too, so the comparison also holds if the sandbox's
  // root is itself reached through a link.
  for (const std::string& given : {dir.string(), dir.string() + "/"}) {
    smoke("ci_run-7", given);
    const auto run = tvq::app::packaged_smoke_run();
    ASSERT_EQ(run.kind, PackagedSmokeRun::Kind::SmokeRun) << given;
    EXPECT_EQ(run.id, "ci_run-7");
    EXPECT_EQ(run.data_dir, fs::canonical(dir));
    EXPECT_EQ(tvq::app::manager_data_dir(), fs::canonical(dir));
    EXPECT_EQ(tvq::app::staging_root(), fs::canonical(dir) / "staging");
  }
}

// A smoke run needs an acceptable id and an absolute path to an existing real folder, placed
// directly in the temporary folder and named after that id. Nearly every case breaks one of these
// rules and keeps the others, so most of the folders are really created here. Otherwise a case
// could pass merely because its folder is missing.
TEST_F(PathsTest, InvalidSmokeRuns) {
  fs::create_directories(temp / "zorv-tessarin-smoke-ok");
  fs::create_directories(temp / "sub" / "zorv-tessarin-smoke-ok");
  fs::create_directories(sandbox.root() / "elsewhere" / "zorv-tessarin-smoke-ok");
  // Without links (Wine) the case below is just a missing folder.
  tvq::testing::make_symlink(sandbox.root() / "elsewhere" / "zorv-tessarin-smoke-ok",
                             temp / "zorv-tessarin-smoke-link", true);
  // The case for this folder passes the id "ok2" with the path ending in "OK2". The path exists
  // exactly as given, so it is the comparison of id and name that has to refuse it, even on a file
  // system that ignores case.
  fs::create_directories(temp / "zorv-tessarin-smoke-OK2");
  tvq::testing::write_file(temp / "zorv-tessarin-smoke-file", "x");
  // Made of permitted letters and given a matching folder, so the length alone is the reason for
  // the refusal.
  const std::string long_id(65, 'a');
  fs::create_directories(temp / ("zorv-tessarin-smoke-" + long_id));
  fs::create_directories(temp / "zorv-tessarin-smoke-a.b");
  fs::create_directories(temp / "zorv-tessarin-smoke-a b");

  struct Case {
    std::optional<std::string> id, dir;
    std::string_view why;
  } cases[] = {
      {"ok", std::nullopt, "only the id"},
      {std::nullopt, (temp / "zorv-tessarin-smoke-ok").string(), "only the folder"},
      {"", (temp / "zorv-tessarin-smoke-").string(), "empty id"},
      {long_id, (temp / ("zorv-tessarin-smoke-" + long_id)).string(), "65 characters"},
      {"a.b", (temp / "zorv-tessarin-smoke-a.b").string(), "dot"},
      {"a b", (temp / "zorv-tessarin-smoke-a b").string(), "blank"},
      {"ok", "tmp/zorv-tessarin-smoke-ok", "relative folder"},
      {"ok2", (temp / "zorv-tessarin-smoke-OK2").string(), "case differs"},
      {"missing", (temp / "zorv-tessarin-smoke-missing").string(), "does not exist"},
      {"file", (temp / "zorv-tessarin-smoke-file").string(), "a file"},
      {"ok", (temp / "sub" / "zorv-tessarin-smoke-ok").string(), "in a subfolder"},
      {"ok", (sandbox.root() / "elsewhere" / "zorv-tessarin-smoke-ok").string(), "outside temp"},
      {"link", (temp / "zorv-tessarin-smoke-link").string(), "a link into temp"},
  };
  // Without a data folder nothing goes under a shared name in the
  // temporary folder: the user's private folder takes it.
  for (const auto& c : cases) {
    smoke(c.id, c.dir);
    EXPECT_EQ(tvq::app::packaged_smoke_run().kind, PackagedSmokeRun::Kind::Invalid) << c.why;
    // An invalid run gets no data folder at all. Falling back to the user's own would let a
    // misconfigured smoke run work on real data.
    EXPECT_EQ(tvq::app::manager_data_dir(), std::nullopt) << c.why;
    // Staging still gets a usable place, kept apart by process id: process 4242 would use
    // "smoke-invalid-4242/staging" under the private runtime folder.
    EXPECT_EQ(tvq::app::staging_root(),
              tvq::platform::private_runtime_folder().value() /
                  ("smoke-invalid-" + std::to_string(tvq::testing::process_id())) / "staging")
        << c.why;
  }
}

TEST_F(PathsTest, CodexHome) {
  tvq::testing::LogCapture log;
  const std::string_view warning = "ignoring relative CODEX_HOME; expected an absolute path";
  const fs::path elsewhere = sandbox.root() / "codex-home";
  sandbox.set_env("CODEX_HOME", elsewhere.string());
  EXPECT_EQ(tvq::app::codex_home(), elsewhere);
  EXPECT_EQ(log.count(warning), 0u);

  // None of the three is absolute. "C:codex" names a drive but no root on Windows, and is a plain
  // relative name elsewhere. An empty value counts as a relative one, not as an unset variable, so
  // it is warned about as well.
  for (const std::string value : {"relative/codex", "", "C:codex"}) {
    sandbox.set_env("CODEX_HOME", value);
    EXPECT_EQ(tvq::app::codex_home(), sandbox.home() / ".codex") << value;
  }
  // One warning for each of the three calls: the warning is not limited to the first time.
  EXPECT_EQ(log.count(warning), 3u);
  EXPECT_TRUE(log.has(Level::Warn, warning));

  sandbox.set_env("CODEX_HOME", std::nullopt);
  EXPECT_EQ(tvq::app::codex_home(), sandbox.home() / ".codex");
  // The count stays at 3 because an unset variable is the normal case and falls back without a
  // warning.
  EXPECT_EQ(log.count(warning), 3u);
}

TEST_F(PathsTest, LegacyFolderMovesOnce) {
  tvq::testing::LogCapture log;
  const fs::path legacy = tvq::platform::legacy_app_data_folder().value();
  const fs::path project = tvq::platform::app_data_folder().value();
  tvq::testing::write_file(legacy / "settings.json", "{\"old\":true}");

  // This call does the move. The project folder does not exist yet, which is the condition for
  // taking over the legacy one.
  EXPECT_EQ(tvq::app::manager_data_dir(), project);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(tvq::testing::read_file(project / "settings.json"), "{\"old\":true}");
  // The second call finds no legacy folder and returns the same path, so the message below is
  // still logged once.
  EXPECT_EQ(tvq::app::manager_data_dir(), project);
  const std::string info = "migrated legacy manager data to " + project.string();
  EXPECT_EQ(log.count(info), 1u);
  EXPECT_TRUE(log.has(Level::Info, info));
}

// With both folders present nothing is merged, moved or logged. The project folder wins and the
// old file keeps its content.
TEST_F(PathsTest, LegacyFolderBesideExistingDataStays) {
  tvq::testing::LogCapture log;
  const fs::path legacy = tvq::platform::legacy_app_data_folder().value();
  const fs::path project = tvq::platform::app_data_folder().value();
  tvq::testing::write_file(legacy / "settings.json", "old");
  tvq::testing::write_file(project / "settings.json", "new");

  EXPECT_EQ(tvq::app::manager_data_dir(), project);
  EXPECT_EQ(tvq::testing::read_file(legacy / "settings.json"), "old");
  EXPECT_EQ(tvq::testing::read_file(project / "settings.json"), "new");
  EXPECT_TRUE(log.entries().empty());
}

// Only a real folder is migrated. A file or a link under the legacy name is left as it is, with a
// warning, and the project path is returned without being created.
TEST_F(PathsTest, UnsafeLegacyEntriesAreIgnored) {
  const fs::path legacy = tvq::platform::legacy_app_data_folder().value();
  const fs::path project = tvq::platform::app_data_folder().value();
  const fs::path target = sandbox.root() / "target";
  fs::create_directories(target);
  const std::string warning = "ignoring unsafe legacy manager data path: " + legacy.string();

  tvq::testing::write_file(legacy, "a file");
  {
    // The capture lives in its own block, so the warning expected in the second half cannot be
    // satisfied by this one.
    tvq::testing::LogCapture log;
    EXPECT_EQ(tvq::app::manager_data_dir(), project);
    EXPECT_TRUE(log.has(Level::Warn, warning));
    EXPECT_EQ(tvq::testing::read_file(legacy), "a file");
    EXPECT_FALSE(fs::exists(project));
  }
  // The link needs this name, so the file has to go first.
  fs::remove(legacy);
  if (!tvq::testing::make_symlink(target, legacy, true)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  {
    tvq::testing::LogCapture log;
    EXPECT_EQ(tvq::app::manager_data_dir(), project);
    EXPECT_TRUE(log.has(Level::Warn, warning));
    // The link points to an existing folder, so a check that followed links would accept it. The
    // link surviving shows that the entry itself was examined.
    EXPECT_TRUE(fs::is_symlink(legacy));
    EXPECT_FALSE(fs::exists(project));
  }
}
