// The framework precheck, the sideload's step list and the recovery signal,
// answered by the stand-in PowerShell.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/src/sideload.h"
#include "codex-win-engine/tests/asar_fixture.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "common/base64.h"
#include "platform/path_text.h"
#include "platform/private_folders.h"
#include "testing/log_capture.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using nlohmann::json;
using tvq::log::Level;

TEST(DependencyLiteral, QuotesPresentValuesAndWritesNullForAbsentOnes) {
  // The second entry has an apostrophe in its name, which must be doubled inside a single-quoted
  // PowerShell string. Absent values must come out as a bare $null, since '' would be an empty
  // string and not a missing value.
  const auto literals = we::dependency_literal(
      {{"Microsoft.VCLibs.140.00", "CN=Microsoft Corporation", "14.0.1.0", "x64"},
       {"it's", std::nullopt, std::nullopt, std::nullopt}});
  ASSERT_EQ(literals.size(), 2u);
  EXPECT_EQ(literals[0].text(),
            "@{ Name = 'Microsoft.VCLibs.140.00'; Publisher = 'CN=Microsoft Corporation'; MinVersion = '14.0.1.0'; "
            "ProcessorArchitecture = 'x64' }");
  EXPECT_EQ(literals[1].text(), "@{ Name = 'it''s'; Publisher = $null; MinVersion = $null; ProcessorArchitecture = $null }");
}

// Runs the whole sideload with recorded PowerShell answers. The temp folder is moved into the
// sandbox, so the signal folders a recovery makes can be listed there, and both callbacks are
// counted, so a test can tell how far the sideload got.
class Sideload : public we::test_support::StandInPowerShell {
 protected:
  // The base class is built first, so its sandbox already exists when temp is derived from it and
  // this body runs.
  Sideload() {
    fs::create_directories(temp);
    sandbox.set_temp_folder(temp);
  }

  // An MSIX whose manifest declares `dependencies` (inner XML).
  fs::path msix(std::string_view dependencies, std::string_view arch = "x64") {
    const fs::path path = sandbox.root() / "staged" / "Codex.msix";
    fs::create_directories(path.parent_path());
    // The manifest is the only entry in the zip. Its name, version and default architecture agree
    // with the moniker below, and the architecture is what the precheck script receives as
    // $mainArch.
    tvq::testing::write_zip(
        path, {{.name = "AppxManifest.xml",
                .data = fmt::format(R"(<?xml version="1.0" encoding="utf-8"?><Package><Identity Name="OpenAI.Codex" )"
                                    R"(Publisher="CN=Example" Version="26.1.0.0" ProcessorArchitecture="{}"/>)"
                                    "<Dependencies>{}</Dependencies></Package>",
                                    arch, dependencies)}});
    return path;
  }

  // Everything directly inside the temp folder is listed, so an empty result shows that the
  // sideload left nothing at all there.
  std::vector<fs::path> signal_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp)) out.push_back(entry.path());
    return out;
  }

  // The files of the one recovery folder, by extension.
  std::vector<std::string> signal_files() const {
    // When there is not exactly one folder, the count is returned as a text entry, so a comparison
    // fails with a readable reason. An empty list therefore means one folder without files, while
    // no folder gives "folders: 0". The names are sorted because directory iteration has no fixed
    // order.
    std::vector<std::string> out;
    const auto folders = signal_folders();
    if (folders.size() != 1) return {"folders: " + std::to_string(folders.size())};
    for (const auto& entry : fs::directory_iterator(folders.front())) out.push_back(entry.path().extension().string());
    std::ranges::sort(out);
    return out;
  }

  json touch(std::initializer_list<const char*> extensions) const {
    json list = json::array();
    for (const char* extension : extensions) {
      list.push_back({{"in_subfolders_of", tvq::platform::path_to_utf8(temp)}, {"suffix", std::string(".") + extension}});
    }
    return list;
  }

  // What one sideload returned, and how many times it called each of its two callbacks.
  struct Outcome {
    std::expected<we::MsixSideloadReport, we::WinEngineError> result;
    int ambiguous = 0;
    int before_deploy = 0;
  };

  // The before argument is what the step ahead of the deployment answers. By default it succeeds;
  // passing an error makes that step fail.
  Outcome sideload(const fs::path& package,
                   std::expected<void, we::WinEngineError> before = std::expected<void, we::WinEngineError>()) {
    // The outcome has to exist before the call because the callbacks count into it by reference.
    // The "not run" error only fills the result until the real one is assigned.
    Outcome outcome{std::unexpected(we::WinEngineError::io("not run"))};
    outcome.result = we::sideload_msix(
        package, moniker, [&] { ++outcome.ambiguous; },
        [&]() -> std::expected<void, we::WinEngineError> {
          ++outcome.before_deploy;
          return before;
        });
    return outcome;
  }

  // The recovery script inside the launcher's encoded argument.
  std::string encoded_recovery(const std::string& launcher) const {
    // The encoded text runs from the marker to the single quote that closes the argument list. A
    // launcher without the marker gives an empty string, and so does text that is not valid
    // base64.
    const std::string marker = "-EncodedCommand ";
    const std::size_t start = launcher.find(marker);
    if (start == std::string::npos) return {};
    const std::size_t from = start + marker.size();
    const auto bytes = tvq::common::decode_base64(launcher.substr(from, launcher.find('\'', from) - from));
    std::string text;
    // PowerShell encodes commands as UTF-16LE, so each character is two bytes with the low one
    // first: 'A' is 41 00. The high byte must be zero for the low byte alone to be the character.
    for (std::size_t i = 0; bytes && i + 1 < bytes->size(); i += 2) {
      if ((*bytes)[i + 1] != '\0') return "non-ASCII";  // the test's values are ASCII
      text += (*bytes)[i];
    }
    return text;
  }

  const fs::path temp = sandbox.root() / "tmp";
  const std::string moniker = "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";
  // Kept without braces, so tests can pass the id bare or braced and check that the recovery
  // script gets the braced form.
  const std::string guid = "5b0c6a1e-3f0d-4c1e-9a55-0f2b8d6c7e10";
};

// A successful deployment answer with no installed package, for tests that look at the steps
// before it and not at the report.
const json add_succeeded = {{"stdout", R"({"success":true,"message":"Add-AppxPackage succeeded","installed":null,)"
                                       R"("fallbackRecommended":false,"rawError":null})"}};

// The ids are JSON values and not strings so that a test can pass null for an absent one.
json conflict(const json& activity_id, const json& file_id) {
  return {{"stdout", json{{"active", true},
                          {"activityId", activity_id},
                          {"fileId", file_id},
                          {"message", "SYSTEM Windows Update owns an active stage operation for the exact target package"}}
                         .dump()}};
}

// The launcher's answer says whether the elevated process started at all, apart from the code it
// exited with. A declined prompt is started=false with the error text; a recovery that ran and
// refused is started=true with a nonzero code.
json launched(bool started, int exit_code, const std::string& error = "") {
  return {{"stdout", json{{"started", started}, {"exitCode", exit_code}, {"error", error}}.dump()}};
}

TEST_F(Sideload, PrecheckWithoutFrameworksRunsNoPowerShell) {
  tvq::testing::LogCapture logs;
  const auto result = we::precheck_msix_dependencies(msix(R"(<PackageDependency Name="Contoso.Helper"/>)"));
  // Contoso.Helper does not count as a framework, so there is nothing to ask PowerShell. The
  // answer is still conclusive: nothing is missing.
  EXPECT_EQ(result, (we::MsixDependencyPrecheck{{}, "", true, true}));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(logs.count("MSIX dependency precheck completed missing=[]"), 1u);
}

TEST_F(Sideload, PrecheckReadsTheScriptsAnswer) {
  // Two of the three dependencies count as frameworks. They carry different optional attributes,
  // so the script built from them shows both quoted values and $null.
  const std::string deps =
      R"(<PackageDependency Name="Microsoft.VCLibs.140.00.UWPDesktop" MinVersion="14.0.30704.0" Publisher="CN=Microsoft"/>)"
      R"(<PackageDependency Name="Contoso.Helper"/>)"
      R"(<PackageDependency Name="Microsoft.WindowsAppRuntime.1.5" ProcessorArchitecture="x86"/>)";
  struct Case {
    const char* name;
    json answer;
    we::MsixDependencyPrecheck expected;
    const char* warn = nullptr;
  };
  const std::string no_run = "framework dependency probe could not run; proceeding with sideload";
  // The missing text is split at commas, pieces are trimmed and empty ones dropped. The detail
  // joins them again with a comma and a space, the log line with a bare comma. Valid JSON whose
  // missing value is not a string counts as nothing missing, whereas a failed run or output that
  // is not JSON is inconclusive. Only a named missing framework turns the last flag false.
  const Case cases[] = {
      {"two missing, an empty piece dropped",
       {{"stdout", R"({"missing":"Microsoft.VCLibs.140.00.UWPDesktop not installed,, Microsoft.WindowsAppRuntime.1.5 architecture x86 not installed "})"}},
       {{"Microsoft.VCLibs.140.00.UWPDesktop not installed", "Microsoft.WindowsAppRuntime.1.5 architecture x86 not installed"},
        "required framework packages are not installed: Microsoft.VCLibs.140.00.UWPDesktop not installed, "
        "Microsoft.WindowsAppRuntime.1.5 architecture x86 not installed",
        true,
        false},
       "MSIX dependency precheck missing frameworks missing=Microsoft.VCLibs.140.00.UWPDesktop not installed,"
       "Microsoft.WindowsAppRuntime.1.5 architecture x86 not installed"},
      {"nothing missing", {{"stdout", R"({"missing":""})"}}, {{}, "", true, true}},
      {"missing not a string", {{"stdout", R"({"missing":["x"]})"}}, {{}, "", true, true}},
      {"runner failure", {{"stderr", "boom"}, {"exit", 1}}, {{}, no_run, false, true}},
      {"not JSON", {{"stdout", "WARNING: x"}}, {{}, no_run, false, true}},
  };
  const fs::path package = msix(deps);
  for (const auto& c : cases) {
    tvq::testing::LogCapture logs;
    // One answer is enough, since each precheck starts PowerShell once.
    answers(json::array({c.answer}));
    EXPECT_EQ(we::precheck_msix_dependencies(package), c.expected) << c.name;
    if (c.warn) {
      EXPECT_EQ(logs.count(c.warn), 1u) << c.name;
    }
  }
  // The cases share one package, so the first call's script stands for them all. The script text
  // is the last argument of the start.
  const std::string script = calls().front().back();
  EXPECT_NE(script.find("$deps = @(@{ Name = 'Microsoft.VCLibs.140.00.UWPDesktop'; Publisher = 'CN=Microsoft'; "
                        "MinVersion = '14.0.30704.0'; ProcessorArchitecture = $null }, @{ Name = "
                        "'Microsoft.WindowsAppRuntime.1.5'; Publisher = $null; MinVersion = $null; "
                        "ProcessorArchitecture = 'x86' })\n$mainArch = 'x64'\n"),
            std::string::npos)
      << script;
}

TEST_F(Sideload, PrecheckOfAnUnreadablePackageIsInconclusive) {
  tvq::testing::LogCapture logs;
  const fs::path broken = sandbox.root() / "broken.msix";
  tvq::testing::write_file(broken, "not a zip");
  const auto result = we::precheck_msix_dependencies(broken);
  EXPECT_TRUE(result.detail.starts_with("could not read staged MSIX dependencies: failed to parse MSIX manifest: "))
      << result.detail;
  // The detail is compared with itself because the end of the parse error is not pinned down here;
  // its beginning was checked just above. What this line fixes is the empty missing list and the
  // two flags.
  EXPECT_EQ(result, (we::MsixDependencyPrecheck{{}, result.detail, false, true}));
  EXPECT_TRUE(calls().empty());
  // The log line holds the same error without the introduction that the detail puts before it, so
  // that part is cut off first.
  EXPECT_EQ(logs.count("MSIX dependency precheck could not read manifest error=" +
                       result.detail.substr(std::string_view("could not read staged MSIX dependencies: ").size())),
            1u);
  // A folder where the package should be answers the same way.
  EXPECT_FALSE(we::precheck_msix_dependencies(sandbox.root()).conclusive);
}

TEST_F(Sideload, WithoutAnActiveConflictGoesStraightToTheDeployment) {
  struct Case {
    const char* name;
    json probe;
    std::string log;
  };
  // The conflict probe is advisory: each of these answers leads on to the deployment. The second
  // is well-formed JSON, but "yes" is not a boolean, so it is handled like unparsable output.
  const Case cases[] = {
      {"probe cannot run", {{"stderr", "no event log"}, {"exit", 1}},
       "offline AppX conflict probe unavailable; proceeding with verified local MSIX error=powershell failed: no event log"},
      {"probe answers nonsense", {{"stdout", "{\"active\":\"yes\"}"}},
       "offline AppX conflict probe returned invalid JSON; proceeding with verified local MSIX error="},
      {"no conflict", {{"stdout", R"({"active":false,"activityId":null,"fileId":null,"message":"No conflicting SYSTEM Windows Update deployment"})"}},
       "offline AppX conflict active=false message=No conflicting SYSTEM Windows Update deployment"},
  };
  const fs::path package = msix("");
  for (const auto& c : cases) {
    tvq::testing::LogCapture logs;
    // calls() reads the whole log, so the previous case's file has to go before the starts of this
    // one can be counted.
    fs::remove(folder / "calls.log");
    // The probe takes the first answer and the deployment the second, so the order of this list is
    // the order of the steps.
    answers(json::array({c.probe, add_succeeded}));
    const auto outcome = sideload(package);
    ASSERT_TRUE(outcome.result) << c.name << ": " << outcome.result.error().display();
    EXPECT_TRUE(outcome.result->success) << c.name;
    EXPECT_EQ(outcome.before_deploy, 1) << c.name;
    EXPECT_EQ(outcome.ambiguous, 0) << c.name;
    // Only the beginning is compared, because the invalid JSON line ends with the parser's own
    // message.
    bool logged = false;
    for (const auto& line : logs.messages()) logged = logged || line.starts_with(c.log);
    EXPECT_TRUE(logged) << c.name;
    const auto run = calls();
    ASSERT_EQ(run.size(), 2u) << c.name;
    EXPECT_EQ(run[0].back(), we::offline_appx_conflict_script(moniker));
    EXPECT_EQ(run[1].back(), we::add_appx_package_script(tvq::platform::path_to_utf8(package)));
    // A signal folder belongs to a recovery, and without a conflict there is none.
    EXPECT_TRUE(signal_folders().empty()) << c.name;
  }
}

TEST_F(Sideload, AConflictWithoutAUsableActivityEndsBeforeAnyElevation) {
  struct Case {
    json activity_id;
    std::string error;
  };
  // The third id is one digit short, 35 characters instead of 36. The last has the right length
  // and braces, but a plus sign where the fourth hyphen belongs, so a check of length alone would
  // let it through.
  const Case cases[] = {
      {nullptr, "install error: SYSTEM AppX conflict had no activity id"},
      {"not-a-guid", "install error: SYSTEM AppX conflict had an invalid activity id"},
      {"5b0c6a1e-3f0d-4c1e-9a55-0f2b8d6c7e1", "install error: SYSTEM AppX conflict had an invalid activity id"},
      {"{5b0c6a1e-3f0d-4c1e-9a55+0f2b8d6c7e10}", "install error: SYSTEM AppX conflict had an invalid activity id"},
  };
  const fs::path package = msix("");
  for (const auto& c : cases) {
    fs::remove(folder / "calls.log");
    answers(json::array({conflict(c.activity_id, nullptr)}));
    const auto outcome = sideload(package);
    ASSERT_FALSE(outcome.result) << c.activity_id;
    EXPECT_EQ(outcome.result.error().display(), c.error);
    // Only the probe ran. The last answer repeats, so an unwanted further start would also get an
    // answer and show up in this count.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(outcome.before_deploy, 0);
    EXPECT_TRUE(signal_folders().empty());
  }
}

TEST_F(Sideload, ApprovedRecoveryArmsTheRestoreSignalWhateverFollows) {
  tvq::testing::LogCapture logs;
  const fs::path package = msix("");
  // A braced id is fine; a 39-digit file id is not a Delivery Optimization id.
  answers(json::array({conflict("{" + guid + "}", std::string(39, 'a')), launched(true, 0), add_succeeded}));
  const auto outcome = sideload(package);
  ASSERT_TRUE(outcome.result) << outcome.result.error().display();
  EXPECT_EQ(outcome.before_deploy, 1);
  // The ambiguous callback stays silent here, because the launcher reported a plain start and exit
  // code 0.
  EXPECT_EQ(outcome.ambiguous, 0);
  EXPECT_EQ(logs.count("AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization cache cleanup"), 1u);
  EXPECT_EQ(logs.count("SYSTEM Windows Update deployment was released or had already completed; proceeding with "
                       "verified local MSIX"),
            1u);

  const auto folders = signal_folders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string base = tvq::platform::path_to_utf8(folders[0].filename());
  ASSERT_TRUE(base.starts_with("codex-offline-appx-")) << base;
  // The prefix is 19 characters long; what remains must be a lowercase UUID in the 8-4-4-4-12
  // form, with hyphens at 8, 13, 18 and 23.
  const std::string uuid = base.substr(19);
  ASSERT_EQ(uuid.size(), 36u) << base;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(hyphen ? uuid[i] == '-' : std::isxdigit(static_cast<unsigned char>(uuid[i])) && !std::isupper(static_cast<unsigned char>(uuid[i])))
        << base;
  }
  // The first digit of the third group is the UUID version, and 4 marks a random one.
  EXPECT_EQ(uuid[14], '4') << base;
  EXPECT_EQ(signal_files(), std::vector<std::string>{".restore"});
  EXPECT_EQ(tvq::testing::read_file(folders[0] / (base + ".restore")), "restore");
#ifndef _WIN32
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a folder would fail the directory check
  // below.
  ASSERT_EQ(::lstat(folders[0].c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif

  const auto run = calls();
  // The starts are the conflict probe, the elevation launcher and the deployment, in that order.
  ASSERT_EQ(run.size(), 3u);
  const std::string& launcher = run[1].back();
  EXPECT_NE(launcher.find("-Verb RunAs -ArgumentList '-NoProfile -NonInteractive -EncodedCommand "), std::string::npos);
  const std::string recovery = encoded_recovery(launcher);
  // The folder and the files in it share one base name, so each signal path is this one plus its
  // extension.
  const std::string inside = tvq::platform::path_to_utf8(folders[0] / base);
  // In the format string, the triple braces give a literal brace around the value, so the bare
  // guid is expected back in braces. $FileId is empty because the 39-digit id was dropped.
  EXPECT_NE(recovery.find(fmt::format("$TargetMoniker = '{}'\n$ActivityId = '{{{}}}'\n$FileId = ''\n"
                                      "$RestoreSignal = '{}.restore'\n$RecoveryStartedSignal = '{}.recovery-started'\n"
                                      "$RecoveryDoneSignal = '{}.recovery-done'\n$TimedOutSignal = '{}.recovery-timed-out'\n",
                                      moniker, guid, inside, inside, inside, inside)),
            std::string::npos)
      << recovery;
  // The deadline changes from run to run, so its digits are cut out between the marker and the end
  // of the line and checked as a range.
  const std::string deadline_marker = "$DeadlineUnixMs = [int64]";
  const std::size_t deadline_at = recovery.find(deadline_marker);
  ASSERT_NE(deadline_at, std::string::npos);
  const std::size_t deadline_end = recovery.find('\n', deadline_at);
  const std::string deadline =
      recovery.substr(deadline_at + deadline_marker.size(), deadline_end - deadline_at - deadline_marker.size());
  // 24 is the length of the expected text with both its line breaks, so this also checks that the
  // wait setting directly follows the deadline.
  EXPECT_EQ(recovery.substr(deadline_end, 24), "\n$RestoreWaitSecs = 600\n");
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The script was built before this clock reading, so at most 240 seconds can remain. The lower
  // limit leaves 40 seconds for a slow run.
  const auto ahead = std::stoll(deadline) - now_ms;
  EXPECT_GT(ahead, 200'000);
  EXPECT_LE(ahead, 240'000);
  EXPECT_EQ(run[2].back(), we::add_appx_package_script(tvq::platform::path_to_utf8(package)));
}

// Once a recovery has been approved, the restore signal has to be written even if the deployment
// never starts. Here the step before it fails, and its error comes back unchanged.
TEST_F(Sideload, AFailedDeploymentStepStillSignalsTheRestore) {
  const fs::path package = msix("");
  answers(json::array({conflict(guid, std::string(40, 'f')), launched(true, 0)}));
  const auto outcome = sideload(package, std::unexpected(we::WinEngineError::install("Codex is still running")));
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(), we::WinEngineError::install("Codex is still running"));
  EXPECT_EQ(calls().size(), 2u);  // no Add-AppxPackage
  EXPECT_EQ(signal_files(), std::vector<std::string>{".restore"});
  // Forty hex digits are accepted as a file id and reach the script; the previous test shows that
  // 39 are not.
  EXPECT_NE(encoded_recovery(calls()[1].back()).find("$FileId = '" + std::string(40, 'f') + "'\n"), std::string::npos);
}

TEST_F(Sideload, RecoveryOutcomesThatEndTheSideload) {
  struct Case {
    const char* name;
    json launcher;
    std::string error;  // display text, or its beginning
    int ambiguous;
    std::vector<std::string> left;  // signal files afterwards
  };
  const std::string declined =
      "install error: Windows Update owns this Codex deployment; administrator approval is required to release only "
      "that transaction. The verified local MSIX remains staged; retry and approve the prompt: The operation was "
      "canceled by the user.";
  // Adds to a launcher answer the signal files that appear while it runs, which plays the part of
  // the elevated recovery script.
  auto with = [](json answer, json touched) {
    answer["touch"] = std::move(touched);
    return answer;
  };
  // The signal files decide whether the ending is ambiguous. After a declined prompt, a timed-out
  // file makes it so. When the launcher gives no readable result, a started file does, and a
  // timed-out file alone does not. A recovery that reports exit 1 is a definite answer. An empty
  // last column still means that the folder exists, only without files.
  const Case cases[] = {
      {"declined", with(launched(false, -1, "The operation was canceled by the user."), touch({"recovery-done"})),
       declined, 0, {}},
      {"declined, yet the deadline watchdog fired",
       with(launched(false, -1, "The operation was canceled by the user."), touch({"recovery-timed-out"})), declined, 1,
       {}},
      {"recovery refused with exit 1",
       with(launched(true, 1), touch({"restore", "recovery-started", "recovery-done"})),
       "install error: could not release the exact SYSTEM Windows Update deployment (exit 1)", 0, {".recovery-done"}},
      {"launcher failed after the recovery began",
       with({{"stderr", "pipeline stopped"}, {"exit", 1}}, touch({"recovery-started", "recovery-timed-out"})),
       "install error: run administrator-approved offline AppX recovery: powershell failed: pipeline stopped", 1, {}},
      {"launcher failed before the recovery began",
       with({{"stderr", "pipeline stopped"}, {"exit", 1}}, touch({"recovery-timed-out"})),
       "install error: run administrator-approved offline AppX recovery: powershell failed: pipeline stopped", 0, {}},
      {"launcher answered nonsense after the recovery began",
       with({{"stdout", "Started"}}, touch({"recovery-started"})),
       "install error: parse elevated AppX recovery result: expected value at line 1 column 1", 1, {}},
  };
  const fs::path package = msix("");
  for (const auto& c : cases) {
    // Signal folders from the case before would make signal_files() report a wrong count, so the
    // temp folder is emptied each time.
    fs::remove_all(temp);
    fs::create_directories(temp);
    fs::remove(folder / "calls.log");
    answers(json::array({conflict(guid, nullptr), c.launcher}));
    const auto outcome = sideload(package);
    ASSERT_FALSE(outcome.result) << c.name;
    EXPECT_EQ(outcome.result.error().display(), c.error) << c.name;
    EXPECT_EQ(outcome.ambiguous, c.ambiguous) << c.name;
    EXPECT_EQ(outcome.before_deploy, 0) << c.name;
    EXPECT_EQ(signal_files(), c.left) << c.name;
    EXPECT_EQ(calls().size(), 2u) << c.name;
  }
}

TEST_F(Sideload, TheDeploymentAnswerBecomesTheReport) {
  const fs::path package = msix("");
  const fs::path location = sandbox.root() / "WindowsApps" / "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";
  tvq::testing::write_file(location / "resources" / "app.asar",
                           we::testing::asar_with_package_json(we::testing::package_json_text("openai-codex-electron", "26.1.3")));
  // A folder that exists but holds no app.asar, so there is no version to read from it.
  const fs::path unreadable = sandbox.root() / "WindowsApps" / "empty";
  fs::create_directories(unreadable);
  auto installed_at = [](const fs::path& path) {
    return json{{"path", tvq::platform::path_to_utf8(path)}, {"version", "26.1.0.0"}, {"arch", nullptr},
                {"source", "msix"}, {"packageFamilyName", "OpenAI.Codex_2p2nqsd0c76g0"}, {"installedAt", 1700000000}};
  };
  const json none = {{"stdout", R"({"active":false,"activityId":null,"fileId":null,"message":"none"})"}};
  auto add = [](const json& installed) {
    return json{{"stdout", json{{"success", true}, {"message", "Add-AppxPackage succeeded"}, {"installed", installed},
                                {"fallbackRecommended", false}, {"rawError", nullptr}}.dump()}};
  };
  tvq::testing::LogCapture logs;
  // Ten answers for five sideloads: each one takes a probe without conflict and then its own
  // deployment answer.
  answers(json::array({none, add(installed_at(location)), none, add(installed_at(unreadable)), none,
                       {{"stdout", R"({"success":false,"message":"Deployment failed with HRESULT: 0x80073CF3","installed":null,"fallbackRecommended":true,"rawError":"record"})"}},
                       none, {{"stdout", "garbage"}}, none, {{"stderr", "killed"}, {"exit", 1}}}));
  const auto read = sideload(package);
  ASSERT_TRUE(read.result) << read.result.error().display();
  ASSERT_TRUE(read.result->installed);
  // The version in the installed app.asar replaces the one the script gave, and the script's
  // installedAt is not carried over.
  EXPECT_EQ(read.result->installed->version, "26.1.3");
  EXPECT_EQ(read.result->installed->installed_at, std::nullopt);
  EXPECT_EQ(read.result->installed->package_family_name, std::optional<std::string>("OpenAI.Codex_2p2nqsd0c76g0"));
  EXPECT_EQ(logs.count("MSIX sideload completed path=" + tvq::platform::path_to_utf8(package)), 1u);

  const auto kept = sideload(package);
  ASSERT_TRUE(kept.result);
  // Without an app.asar to read, the script's version stands and the sideload still succeeds.
  EXPECT_EQ(kept.result->installed->version, "26.1.0.0");

  const auto failed = sideload(package);
  // A deployment that PowerShell reports as failed is still a result, with success false and the
  // raw error kept. Only an unreadable answer or a failed run, as in the last two sideloads,
  // becomes an error.
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(*failed.result, (we::MsixSideloadReport{false, "Deployment failed with HRESULT: 0x80073CF3", std::nullopt,
                                                    true, std::optional<std::string>("record")}));
  EXPECT_EQ(logs.count("MSIX sideload failed path=" + tvq::platform::path_to_utf8(package) +
                       " error=Deployment failed with HRESULT: 0x80073CF3"),
            1u);

  const auto unread = sideload(package);
  ASSERT_FALSE(unread.result);
  EXPECT_EQ(unread.result.error().display(),
            "install error: parse Add-AppxPackage result: expected value at line 1 column 1");
  const auto not_run = sideload(package);
  ASSERT_FALSE(not_run.result);
  EXPECT_EQ(not_run.result.error().display(), "install error: run Add-AppxPackage: powershell failed: killed");
}

// Tests the guard on its own, with a restore path inside the sandbox and, where needed, a
// replacement for the function that starts the cleanup thread.
class RecoveryGuard : public ::testing::Test {
 protected:
  RecoveryGuard() {
    fs::create_directories(folder);
    tvq::testing::write_file(folder / "other", "");  // keeps the folder
  }
  tvq::testing::Sandbox sandbox;
  const fs::path folder = sandbox.root() / "codex-offline-appx-x";
  const fs::path restore = folder / "codex-offline-appx-x.restore";
};

TEST_F(RecoveryGuard, SignalsExactlyOnceExplicitlyOrWhenDropped) {
  std::vector<std::function<void()>> started;
  // Stores the cleanup work instead of running it and answers true, as if a thread had started.
  // The test can then run the cleanup when it chooses.
  auto keep = [&](std::function<void()> work) {
    started.push_back(std::move(work));
    return true;
  };
  {
    we::AppxRecoveryGuard guard(restore, std::chrono::milliseconds(0), keep);
    EXPECT_TRUE(guard.armed());
    guard.signal_restore();
    EXPECT_FALSE(guard.armed());
    EXPECT_EQ(tvq::testing::read_file(restore), "restore");
    // With the file gone, a second write would be noticed. Neither the repeated call nor the
    // guard's destructor may bring it back, which is checked after the scope ends.
    fs::remove(restore);
    guard.signal_restore();
  }
  EXPECT_FALSE(fs::exists(restore));
  ASSERT_EQ(started.size(), 1u);
  // The signal is put back so that the stored cleanup has something to delete.
  tvq::testing::write_file(restore, "restore");
  started[0]();
  EXPECT_FALSE(fs::exists(restore));

  {
    we::AppxRecoveryGuard dropped(restore, std::chrono::milliseconds(0), keep);
    we::AppxRecoveryGuard moved = std::move(dropped);
    // Both guards are destroyed at the end of this scope, but only the one moved into is armed.
    // That gives one signal and one more cleanup, two in total with the first.
    EXPECT_FALSE(dropped.armed());  // NOLINT(bugprone-use-after-move): the move empties it
  }
  EXPECT_TRUE(fs::exists(restore));
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(RecoveryGuard, TheCleanupThreadRemovesTheSignalAfterItsDelay) {
  { we::AppxRecoveryGuard guard(restore, std::chrono::milliseconds(50)); }
  EXPECT_TRUE(fs::exists(restore));
  // The 30 seconds only keep a failing test from hanging; the loop ends as soon as the file is
  // gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(restore) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(restore));
}

TEST_F(RecoveryGuard, FailuresAreLoggedNotFatal) {
  tvq::testing::LogCapture logs;
  int starts = 0;
  {
    // Answering false means that no thread could be started. The signal is written before that, so
    // it stays on disk.
    we::AppxRecoveryGuard no_thread(restore, std::chrono::milliseconds(0), [&](std::function<void()>) {
      ++starts;
      return false;
    });
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(tvq::testing::read_file(restore), "restore");  // left for the watchdog
  EXPECT_EQ(logs.count("restore signal cleanup could not start a thread; leaving the signal path=" +
                       tvq::platform::path_to_utf8(restore)),
            1u);

  // The parent folder does not exist, so the signal cannot be written. No cleanup is requested for
  // it either, which is why the count stays at 1.
  const fs::path nowhere = sandbox.root() / "gone" / "x.restore";
  { we::AppxRecoveryGuard unwritable(nowhere, std::chrono::milliseconds(0), [&](std::function<void()>) {
      ++starts;
      return true;
    }); }
  EXPECT_EQ(starts, 1);
  // The line ends with the system's error text, so only the part up to "error=" is compared.
  bool logged = false;
  for (const auto& line : logs.messages()) {
    logged = logged || line.starts_with("signal Windows update service restoration failed path=" +
                                        tvq::platform::path_to_utf8(nowhere) + " error=");
  }
  EXPECT_TRUE(logged);
}

// The folder helper returns an error, so a true result here means that it refused. Anything
// already at the path is refused, even an existing folder, because someone else might own it or
// have put files in it.
TEST(RecoverySignalFolder, IsFreshAndOwnedByThisUserAlone) {
  tvq::testing::Sandbox sandbox;
  const fs::path taken = sandbox.root() / "taken";
  fs::create_directories(taken);
  EXPECT_TRUE(tvq::platform::create_fresh_private_folder(taken));
  tvq::testing::write_file(sandbox.root() / "file", "");
  EXPECT_TRUE(tvq::platform::create_fresh_private_folder(sandbox.root() / "file"));
#ifndef _WIN32
  fs::create_directory_symlink(taken, sandbox.root() / "link");
  EXPECT_TRUE(tvq::platform::create_fresh_private_folder(sandbox.root() / "link"));
  // A link to nothing must be refused too, and its target must not be created through it.
  fs::create_directory_symlink(sandbox.root() / "missing", sandbox.root() / "dangling");
  EXPECT_TRUE(tvq::platform::create_fresh_private_folder(sandbox.root() / "dangling"));
  EXPECT_FALSE(fs::exists(sandbox.root() / "missing"));
#endif
  const fs::path fresh = sandbox.root() / "fresh";
  EXPECT_FALSE(tvq::platform::create_fresh_private_folder(fresh));
  EXPECT_TRUE(fs::is_directory(fresh));
#ifndef _WIN32
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  // With no temp folder to create it in, the signal folder cannot be made, and the failure
  // surfaces as an install error.
  sandbox.set_temp_folder(sandbox.root() / "no-such-temp");
  const auto files = we::make_recovery_signal_files();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind, we::WinEngineError::Kind::Install);
}

}  // namespace
