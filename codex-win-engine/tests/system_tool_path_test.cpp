// Where the engine finds the system's curl.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codex-win-engine/src/process.h"
#include "platform/path_text.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

// The lookup takes the environment and the system folder as arguments, so the cases need neither a
// real Windows folder nor changes to the process environment.
TEST(EngineCurlPath, CurlIsFoundUnderTheSystemFolderVariables) {
  tvq::testing::Sandbox sandbox;
  const auto with_curl = sandbox.root() / "with";
  const auto without_curl = sandbox.root() / "without";
  tvq::testing::write_file(with_curl / "System32" / "curl.exe", "stand-in");
  fs::create_directories(without_curl / "System32");
  const auto system_folder = sandbox.root() / "sys";
  struct Case {
    std::optional<fs::path> system_root, windir, system_folder;
    fs::path expected;
  };
  // SystemRoot is asked first, and WINDIR only when SystemRoot is unset. If the chosen folder has
  // no curl.exe, the system folder is used, and without one the bare name "curl". The "sys" folder
  // is never created, so the two rows that expect it also show that its curl.exe is not checked
  // for existence.
  const std::vector<Case> cases{
      {with_curl, std::nullopt, std::nullopt, with_curl / "System32" / "curl.exe"},
      {std::nullopt, with_curl, std::nullopt, with_curl / "System32" / "curl.exe"},
      {with_curl, without_curl, std::nullopt, with_curl / "System32" / "curl.exe"},
      // A set SystemRoot without the file decides: WINDIR is not read.
      {without_curl, with_curl, std::nullopt, "curl"},
      {std::nullopt, without_curl, std::nullopt, "curl"},
      {std::nullopt, std::nullopt, std::nullopt, "curl"},
      {std::nullopt, std::nullopt, system_folder, system_folder / "curl.exe"},
      {without_curl, std::nullopt, system_folder, system_folder / "curl.exe"},
  };
  for (const auto& c : cases) {
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
      // The nested choice produces a temporary optional, which the reference keeps alive until the
      // lambda returns. Any other variable name reads as unset.
      const auto& value = name == "SystemRoot" ? c.system_root : name == "WINDIR" ? c.windir : std::nullopt;
      if (!value) return std::nullopt;
      return text(*value);
    };
    EXPECT_EQ(we::system_tool_path_from(env, c.system_folder), c.expected);
  }
}

TEST(EngineCurlPath, CurlPathOfThisPlatform) {
  const auto path = we::system_tool_path();
  // Decided at run time: a platform that knows its system program folder must give a full path,
  // and others the bare name.
  if (tvq::platform::system_program_folder()) {
    EXPECT_TRUE(path.is_absolute()) << text(path);
    EXPECT_EQ(path.filename(), "curl.exe");
  } else {
    EXPECT_EQ(path, "curl");
  }
}

}  // namespace
