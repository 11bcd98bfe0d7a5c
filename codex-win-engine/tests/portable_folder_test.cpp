/*
 * Checks how Codex is found on a machine: the entry executable at the top of a folder, a portable
 * folder judged by its manifest or its app payload, and the installed package asked for through
 * PowerShell. The folders are made of small files in a sandbox, with an app.asar built by hand to
 * carry a name and version. Each layer rests on the one before: a portable folder needs an entry
 * executable, and the package query falls back to the portable folder. Log lines are compared as
 * well, since they alone tell why a folder was refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/portable_folder.h"
#include "codex-win-engine/tests/portable_fixture.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "platform/path_text.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace we = tvq::win_engine;
using nlohmann::json;
using tvq::testing::write_file;

using tvq::win_engine::testing::appx_manifest;

// An app.asar holding one package.json, the way Electron frames its header.
std::string asar_with(std::string_view package_json) {
  // The size counts bytes of the JSON text, and offset "0" counts from the end of the header
  // block, where the file data starts. Doubled braces are fmt's way to write a single one.
  const std::string header =
      fmt::format(R"({{"files":{{"package.json":{{"size":{},"offset":"0"}}}}}})", package_json.size());
  std::string block(8, '\0');  // the header pickle's own size words
  block += header;
  while (block.size() % 4 != 0) block += '\0';
  // Four bytes, lowest first, whatever the byte order of the machine: 260 becomes 04 01 00 00.
  const auto word = [](std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // The second word must count the padding too, since the file data is found behind the block. For
  // openai-codex-electron at 26.212.0 the JSON is 53 bytes and the header 51, so the block is 8 +
  // 51 = 59, padded to 60, and package.json starts at byte 68.
  return word(4) + word(static_cast<std::uint32_t>(block.size())) + block + std::string(package_json);
}

// Replaces the app.asar under root with one whose package.json has this name and version. Both go
// in unescaped, so they must not hold quotes or backslashes.
void payload(const fs::path& root, std::string_view name, std::string_view version = "26.212.0") {
  write_file(root / "resources" / "app.asar",
             asar_with(fmt::format(R"({{"name":"{}","version":"{}"}})", name, version)));
}

// One folder to build and the executable to find in it. Without manifest_text no manifest is
// written, and without `expected` the search must come back empty.
struct EntryCase {
  std::string name;
  std::vector<std::string> files;  // relative; a trailing '/' makes a folder
  std::optional<std::string> manifest_text;
  std::optional<std::string> expected;  // relative to the folder
};

TEST(FindEntryExecutable, ManifestFirstThenTheTwoNames) {
  const std::vector<EntryCase> cases = {
      {"manifest names a file in a sub-folder: only its base name at the top counts",
       {"ChatGPT.exe", "app/ChatGPT.exe"}, appx_manifest("OpenAI.Codex", "app\\ChatGPT.exe"), "ChatGPT.exe"},
      {"the named file missing at the top: the other names are not tried",
       {"Codex.exe", "app/ChatGPT.exe"}, appx_manifest("OpenAI.Codex", "app\\ChatGPT.exe"), std::nullopt},
      {"forward slashes too", {"Codex.exe"}, appx_manifest("OpenAI.Codex", "app/Codex.exe"), "Codex.exe"},
      {"a manifest without an executable falls back", {"Codex.exe"}, appx_manifest("OpenAI.Codex", std::nullopt),
       "Codex.exe"},
      {"a manifest that does not parse falls back", {"Codex.exe"}, std::string("<Package"), "Codex.exe"},
      {"no manifest: ChatGPT.exe before Codex.exe", {"Codex.exe", "ChatGPT.exe"}, std::nullopt, "ChatGPT.exe"},
      {"no manifest: Codex.exe alone", {"Codex.exe"}, std::nullopt, "Codex.exe"},
      {"names ignore ASCII case", {"CHATGPT.EXE"}, std::nullopt, "CHATGPT.EXE"},
      {"a folder is not an executable", {"ChatGPT.exe/", "Codex.exe"}, std::nullopt, "Codex.exe"},
      {"sub-folders are not searched", {"app/Codex.exe"}, std::nullopt, std::nullopt},
      {"a name leaving the folder finds nothing", {"Codex.exe"}, appx_manifest("OpenAI.Codex", "..\\..\\"),
       std::nullopt},
      {"a drive-relative name finds nothing", {"Codex.exe"}, appx_manifest("OpenAI.Codex", "C:Codex.exe"), std::nullopt},
      {"nothing at all", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so files from an earlier folder cannot satisfy a later search.
    tvq::testing::Sandbox sandbox;
    const fs::path root = sandbox.root() / "Codex";
    fs::create_directories(root);
    for (const auto& file : c.files) {
      if (file.ends_with('/')) {
        // The trailing slash is cut off, leaving "ChatGPT.exe" as the name of a folder.
        fs::create_directories(root / file.substr(0, file.size() - 1));
      } else {
        // The two letters that open a Windows executable; the cases need a file by that name, not
        // a program that runs.
        write_file(root / file, "MZ");
      }
    }
    if (c.manifest_text) write_file(root / "AppxManifest.xml", *c.manifest_text);
    const auto found = we::find_entry_executable(root);
    if (c.expected) {
      ASSERT_TRUE(found);
      // Paths compare by their characters, so for CHATGPT.EXE the result must carry the spelling
      // on disk and not the one searched for.
      EXPECT_EQ(found->filename(), fs::path(*c.expected));
      // Together with the file name this rules out app/ChatGPT.exe, which has the same name one
      // level lower.
      EXPECT_EQ(found->parent_path(), root);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

// A manifest that cannot be read counts as none, so the fixed names still apply. A missing folder,
// or a file given in place of one, yields nothing and does not throw.
TEST(FindEntryExecutable, UnreadableManifestOrFolder) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root() / "Codex";
  fs::create_directories(root / "AppxManifest.xml");  // a folder by that name
  write_file(root / "Codex.exe", "MZ");
  EXPECT_EQ(we::find_entry_executable(root), root / "Codex.exe");
  EXPECT_EQ(we::find_entry_executable(sandbox.root() / "missing"), std::nullopt);
  EXPECT_EQ(we::find_entry_executable(root / "Codex.exe"), std::nullopt);  // a file, not a folder
}

// One portable folder per test, with the log captured from the start. Captured lines pile up over
// a test, so a test that inspects more than once has to count from where it was.
class PortableRoot : public ::testing::Test {
 protected:
  std::string root_text() const { return tvq::platform::path_to_utf8(root); }
  std::optional<we::InstalledWindowsCodex> inspect() const { return we::inspect_portable_root(root_text()); }
  // The debug lines of the sys target.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const auto entries = logs.entries();
    const auto messages = logs.messages();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Entry i and message i belong together, and the filter keeps lines of other targets or
      // levels from upsetting the exact counts in the tests.
      if (entries[i].target == "codex_win_engine::sys" && entries[i].level == tvq::log::Level::Debug) {
        out.push_back(messages[i]);
      }
    }
    return out;
  }

  tvq::testing::Sandbox sandbox;
  tvq::testing::LogCapture logs;
  // Built from sandbox.root(), so it has to stay declared after sandbox: members are initialized
  // in the order of declaration.
  const fs::path root = sandbox.root() / "Portable Codex";
};

// With no manifest the payload must be named openai-codex-electron. It also supplies the version,
// trimmed, while the architecture stays unknown. The install time is that of the executable.
TEST_F(PortableRoot, WithoutManifestThePayloadNameDecides) {
  write_file(root / "Codex.exe", "MZ");
  tvq::testing::set_age(root / "Codex.exe", std::chrono::hours(24));
  payload(root, "openai-codex-electron", "");  // a blank version keeps the placeholder
  const auto found = inspect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, root_text());
  EXPECT_EQ(found->version, "0.0.0.0");
  EXPECT_EQ(found->arch, std::nullopt);
  EXPECT_EQ(found->source, "portable");
  EXPECT_EQ(found->package_family_name, std::nullopt);
  // This alone would also pass if the helper counted from a wrong epoch. The comparison with the
  // clock below settles that: one day back, 86400 seconds, within two minutes.
  EXPECT_EQ(found->installed_at, we::modified_unix_seconds(root / "Codex.exe"));
  ASSERT_TRUE(found->installed_at);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(static_cast<double>(*found->installed_at), static_cast<double>(now - 24 * 3600), 120.0);
  // Has to come before the folder is inspected again, since a further success may add a line.
  EXPECT_EQ(lines(), std::vector<std::string>{"detected portable install path=" + root_text()});

  payload(root, "openai-codex-electron", " 26.212.1 ");
  ASSERT_TRUE(inspect());
  EXPECT_EQ(inspect()->version, "26.212.1");
}

// A refused folder leaves exactly one debug line with the reason. The last case holds an accepted
// payload name and ChatGPT.exe and still fails: a manifest with another identity outweighs both.
TEST_F(PortableRoot, RefusalsAreLoggedWithTheirReason) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest_text;
    std::optional<std::string> payload_name;
    std::string line;  // after "portable root at {root} "
  } cases[] = {
      {"no manifest, no payload", std::nullopt, std::nullopt,
       "has no manifest and its app payload name is none (expected openai-codex-electron); not a Codex install"},
      {"no manifest, another app", std::nullopt, "slack-desktop",
       "has no manifest and its app payload name is slack-desktop (expected openai-codex-electron); not a Codex "
       "install"},
      {"another identity, even with ChatGPT.exe", appx_manifest("Contoso.Chat", std::nullopt), "openai-codex-electron",
       "declares identity Contoso.Chat (expected OpenAI.Codex); not a Codex install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same folder, so a manifest or payload left by the one before would change
    // the reason.
    fs::remove_all(root);
    write_file(root / "ChatGPT.exe", "MZ");
    if (c.manifest_text) write_file(root / "AppxManifest.xml", *c.manifest_text);
    if (c.payload_name) payload(root, *c.payload_name);
    // Lines from earlier cases are still in the capture, so the new one is found by the growth in
    // number.
    const std::size_t before = lines().size();
    EXPECT_EQ(inspect(), std::nullopt);
    const auto now = lines();
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(now.back(), fmt::format("portable root at {} {}", root_text(), c.line));
  }
}

// Broken manifests are treated in two ways: the search for the executable falls back to the fixed
// names, but here the folder is refused even with the right payload name, because its identity
// cannot be told.
TEST_F(PortableRoot, UnparseableManifestIsNotCodex) {
  write_file(root / "Codex.exe", "MZ");
  write_file(root / "AppxManifest.xml", "<Package><Identity Name=");
  payload(root, "openai-codex-electron");
  EXPECT_EQ(inspect(), std::nullopt);
  const auto now = lines();
  ASSERT_EQ(now.size(), 1u);
  // Only the two ends are compared; the parser's message stands between the parentheses.
  EXPECT_TRUE(now.front().starts_with(
      fmt::format("portable root at {} has an unparseable AppxManifest.xml (", root_text())))
      << now.front();
  EXPECT_TRUE(now.front().ends_with("); not a Codex install")) << now.front();
}

TEST_F(PortableRoot, ManifestGivesVersionAndArchUntilThePayloadSaysMore) {
  write_file(root / "AppxManifest.xml", appx_manifest("OpenAI.Codex", "app\\ChatGPT.exe", "26.3.1.0", "arm64"));
  write_file(root / "ChatGPT.exe", "MZ");
  auto found = inspect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "26.3.1.0");
  EXPECT_EQ(found->arch, std::optional<std::string>("arm64"));
  payload(root, "anything", "26.212.0");  // with a manifest the payload name is not asked
  found = inspect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "26.212.0");
}

// A folder with a good identity but no executable is passed over without a log line, unlike the
// refusals above.
TEST_F(PortableRoot, NoEntryExecutableIsSilent) {
  write_file(root / "AppxManifest.xml", appx_manifest("OpenAI.Codex", std::nullopt));
  payload(root, "openai-codex-electron");
  EXPECT_EQ(inspect(), std::nullopt);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(we::inspect_portable_root(""), std::nullopt);
  // The byte 0xFF never occurs in UTF-8, so this text cannot be turned into a path; the answer is
  // nothing, not an exception.
  EXPECT_EQ(we::inspect_portable_root("\xff"), std::nullopt);
}

using tvq::win_engine::test_support::StandInPowerShell;

// Pins the whole script, as its keys are what the answer is read by. SilentlyContinue and the null
// check make a missing package print nothing, the newest version comes first, and $false leaves
// out the byte order mark that would otherwise precede the JSON.
TEST(InstalledMsixScript, Golden) {
  EXPECT_EQ(we::installed_msix_script(),
            "\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
            "$p = Get-AppxPackage -Name 'OpenAI.Codex' -ErrorAction SilentlyContinue |\n"
            "  Sort-Object -Property Version -Descending |\n"
            "  Select-Object -First 1\n"
            "if ($null -ne $p) {\n"
            "  @{\n"
            "    path = [string]$p.InstallLocation\n"
            "    version = [string]$p.Version\n"
            "    arch = $null\n"
            "    source = 'msix'\n"
            "    packageFamilyName = [string]$p.PackageFamilyName\n"
            "  } | ConvertTo-Json -Compress\n"
            "}\n");
}

// The installed package comes first and the portable folder is asked only when the query brings
// none. Each query uses up one prepared answer, so the calls below must keep the order of that
// list.
TEST_F(StandInPowerShell, InstalledMsixCodexOrThePortableOne) {
  tvq::testing::LogCapture logs;
  const fs::path install = sandbox.root() / "WindowsApps" / "OpenAI.Codex_26.1.0.0_x64__abc";
  const fs::path portable = sandbox.root() / "Portable";
  write_file(portable / "Codex.exe", "MZ");
  payload(portable, "openai-codex-electron", "26.100.0");
  const std::string portable_text = tvq::platform::path_to_utf8(portable);
  // Has the shape the script prints, with arch as JSON null, which must arrive as no architecture.
  const auto msix_answer = [](const fs::path& location) {
    return json{{"path", tvq::platform::path_to_utf8(location)}, {"version", "26.1.0.0"}, {"arch", nullptr},
                {"source", "msix"}, {"packageFamilyName", "OpenAI.Codex_abc"}}
        .dump();
  };
  fs::create_directories(install);
  // In order: a package with a line end after the JSON, the same without one, a location that does
  // not exist, no output, a path of the wrong type, and a failed run.
  answers(json::array({{{"stdout", msix_answer(install) + "\r\n"}},
                       {{"stdout", msix_answer(install)}},
                       {{"stdout", msix_answer(sandbox.root() / "gone")}},
                       {{"stdout", ""}},
                       {{"stdout", "{\"path\":3}"}},
                       {{"stderr", "Get-AppxPackage : not recognized"}, {"exit", 1}}}));

  // The package's own version until its folder holds a readable payload.
  auto found = we::query_installed_msix_codex(portable_text);
  ASSERT_TRUE(found);
  // The time is that of the install folder, not of an executable as in the portable case. It is
  // compared before the payload is written, which would change the folder's time.
  EXPECT_EQ(*found, (we::InstalledWindowsCodex{tvq::platform::path_to_utf8(install), "26.1.0.0", std::nullopt,
                                               "msix", "OpenAI.Codex_abc", we::modified_unix_seconds(install)}));
  // Without this, two empty times would pass as equal above.
  EXPECT_TRUE(found->installed_at);
  payload(install, "openai-codex-electron", "26.200.0");
  found = we::query_installed_msix_codex(portable_text);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "26.200.0");
  found = we::query_installed_msix_codex(portable_text);  // a location that is gone: no time
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "msix");
  EXPECT_EQ(found->installed_at, std::nullopt);

  // No package, an unreadable answer and a failed run: the portable copy.
  for (int i = 0; i < 3; ++i) {
    found = we::query_installed_msix_codex(portable_text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, "portable");
    EXPECT_EQ(found->version, "26.100.0");
  }
  // A seventh query, after the six answers are used up, with a portable folder that does not
  // exist: neither source is left.
  EXPECT_EQ(we::query_installed_msix_codex(tvq::platform::path_to_utf8(sandbox.root() / "empty")), std::nullopt);
  std::vector<std::string> warnings;
  const auto entries = logs.entries();
  const auto messages = logs.messages();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].level == tvq::log::Level::Warn) warnings.push_back(messages[i]);
  }
  // Empty output means no package and is not warned about; the wrong type and the failed run give
  // the first two warnings.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings[0].starts_with("installed MSIX query answer unreadable; looking for a portable install "
                                      "instead error="))
      << warnings[0];
  EXPECT_EQ(warnings[1], "installed MSIX query failed; looking for a portable install instead error=capability "
                         "probe error: powershell failed: Get-AppxPackage : not recognized");
  // The script travels as the last argument of the PowerShell call.
  EXPECT_EQ(calls().front().back(), we::installed_msix_script());
}

}  // namespace
