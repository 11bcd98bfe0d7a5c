// Codex's files may be replaced by anything: a pipe, a socket, a device. The
// editor answers at once with a clear error instead of waiting on them.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/codex_config/codex_auth_file.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/codex_config_ops.h"
#include "src/app/codex_config/codex_config_snapshot.h"
#include "src/app/codex_config/image_relay_file.h"
#include "src/tests/command_world.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::app::ManagerError;

// A kind of entry that can take a file's place; `make` creates it at the given path and answers
// false when it could not.
struct OddEntry {
  const char* name;
  std::function<bool(const fs::path&)> make;
};

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// The socket stays bound (and its name in place) after the descriptor closes.
bool make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The socket's address has a fixed-size field for the path, which must also hold the closing
  // zero. With Linux's 108 bytes a path of 107 still fits; a longer one is refused here instead of
  // being cut and bound under another name.
  if (path.native().size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return false;
  }
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Reading follows links: this one reads as a device that never ends.
bool link_to_device(const fs::path& path) { return tvq::testing::make_symlink("/dev/zero", path, false); }

// The order matters: the save test takes the first two entries by index.
const OddEntry odd_entries[] = {
    {"a pipe", make_fifo},
    {"a socket", make_socket},
    {"a link to a device", link_to_device},
};

// The message expected for a file that is not a regular one; the readers name the file without its
// folder.
std::string not_regular_file(const char* file) { return fmt::format("读取 {} 失败：not a regular file", file); }

TEST(CodexFilesOddEntries, ReadersAnswerAtOnce) {
  for (const auto& odd : odd_entries) {
    SCOPED_TRACE(odd.name);
    tvq::testing::Sandbox sandbox;
    const fs::path home = sandbox.codex_home();
    fs::create_directories(home);
    const fs::path config = home / "config.toml";
    // All four files get the same odd entry, so a reader that also touches a neighbouring file
    // meets one there too.
    ASSERT_TRUE(odd.make(config));
    ASSERT_TRUE(odd.make(home / "auth.json"));
    ASSERT_TRUE(odd.make(home / "imagegen-relay.json"));
    ASSERT_TRUE(odd.make(home / "config.toml.bak"));

    EXPECT_EQ(tvq::app::read_config_document(config).error(), ManagerError::internal(not_regular_file("config.toml")));
    EXPECT_EQ(tvq::app::read_auth_json(home / "auth.json").error(), ManagerError::internal(not_regular_file("auth.json")));
    // This answer has no room for an error, so a relay file that cannot be read counts as not
    // configured.
    EXPECT_FALSE(tvq::app::image_relay_configured(config));
    const auto snapshot = tvq::app::config_snapshot(config, false);
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    EXPECT_FALSE(snapshot->exists);  // only a regular file exists as config.toml
    // The snapshot as a whole succeeds and carries the auth.json failure as a field, so the page
    // still gets the rest.
    EXPECT_EQ(snapshot->auth_error, not_regular_file("auth.json"));
    // The relay file cannot supply a model here, so the snapshot gives this default.
    EXPECT_EQ(snapshot->image_generation_model, "gpt-image-2");
    EXPECT_EQ(tvq::app::restore_codex_config_backup(false).error(),
              ManagerError::internal("读取 config.toml 备份失败：not a regular file"));
  }
}

TEST(CodexFilesOddEntries, SavesAreRefusedAndTheEntryStays) {
  for (const auto& odd : {odd_entries[0], odd_entries[1]}) {
    SCOPED_TRACE(odd.name);
    tvq::testing::Sandbox sandbox;
    const fs::path config = sandbox.codex_home() / "config.toml";
    fs::create_directories(config.parent_path());
    ASSERT_TRUE(odd.make(config));
    EXPECT_EQ(tvq::app::save_config_text(config, "model = \"m\"\n").error(),
              ManagerError::internal(not_regular_file("config.toml")));
    struct stat info{};
    // lstat looks at the entry itself and opens nothing, so the check cannot block on the pipe. A
    // save that replaced the entry would show up as a regular file.
    ASSERT_EQ(::lstat(config.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode));
    // A refused save must not leave a backup of something it could not read.
    EXPECT_FALSE(fs::exists(tvq::app::sibling_path(config, "bak")));
  }
}

// What the page sees: an error record for every command that must read the
// file, never a command that does not answer.
TEST(CodexFilesOddEntries, CommandsAnswerWithAnErrorRecord) {
  tvq::testing::Sandbox sandbox;
  const fs::path home = sandbox.codex_home();
  fs::create_directories(home);
  // Opening a pipe for reading normally blocks until a writer comes, and here none does, so a
  // command that simply opened one of these files would hang the test.
  ASSERT_TRUE(make_fifo(home / "config.toml"));
  ASSERT_TRUE(make_fifo(home / "auth.json"));
  ASSERT_TRUE(make_fifo(home / "imagegen-relay.json"));
  tvq::test::CommandWorld world;
  // Expects a failed answer and returns its message; without an answer it returns an empty text,
  // which matches none of the expected ones.
  const auto error_of = [](const tvq::test::Outcome& outcome) {
    EXPECT_TRUE(outcome.answer && !outcome.answer->ok);
    return outcome.answer ? json::parse(outcome.answer->json).value("message", "") : std::string();
  };
  EXPECT_EQ(error_of(world.call("codex_config_save_basic",
                                {{"input", json::array({"m", "", "", "", "", "", "", false, false, false})}})),
            not_regular_file("config.toml"));
  EXPECT_EQ(error_of(world.call("codex_config_save_raw", {{"raw", "model = \"m\"\n"}})), not_regular_file("config.toml"));
  EXPECT_EQ(error_of(world.call("codex_config_delete_mcp", {{"name", "x"}})), not_regular_file("config.toml"));
  // config.toml is a pipe as well, yet the error names auth.json, the file this command has to
  // read.
  EXPECT_EQ(error_of(world.call("codex_config_set_api_key", {{"apiKey", "k"}})), not_regular_file("auth.json"));
  EXPECT_EQ(error_of(world.call("codex_config_fetch_models", {{"baseUrl", ""}})), not_regular_file("auth.json"));
  // The unreadable relay file counts as one without a saved key, so the user is asked to save the
  // key and sees no file error.
  EXPECT_EQ(error_of(world.call("codex_config_fetch_image_models")),
            "update engine error: 请先保存生图 API Key，再获取模型");
  // Reading the configuration is the exception: it succeeds despite the three pipes and reports
  // the auth.json failure inside its record.
  const auto got = world.call("codex_config_get");
  ASSERT_TRUE(got.answer && got.answer->ok);
  EXPECT_EQ(json::parse(got.answer->json)["authError"], not_regular_file("auth.json"));
}

}  // namespace
