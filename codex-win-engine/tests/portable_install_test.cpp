// The portable install with real packages, folders and processes: the test
// child program is the packaged ChatGPT.exe (it reads its steps from the
// ChatGPT.steps beside it; without one it ends at once), the registry and
// shortcut scripts go to the stand-in PowerShell. Each failure is checked on
// disk and by its exact text.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/portable_install.h"
#include "codex-win-engine/tests/asar_fixture.h"
#include "codex-win-engine/tests/portable_fixture.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/deadlines.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"
#include "testing/zip_writer.h"

namespace portable_install_test {

namespace {

namespace fs = std::filesystem;
namespace we = tvq::win_engine;
using namespace std::chrono_literals;
using Kind = we::PortableInstallEventKind;
using nlohmann::json;
using tvq::platform::path_to_utf8;
using tvq::testing::read_file;
using tvq::testing::write_file;
using tvq::testing::ZipWriterEntry;

std::string manifest_text(std::optional<std::string_view> executable, std::string_view version = "26.1.0.0") {
  return we::testing::appx_manifest("OpenAI.Codex", executable, version);
}

// The packaged executable holds the child program's real bytes. The health check can therefore
// start it, and tests can compare the installed file with it byte for byte.
std::string program_bytes() { return read_file(tvq::testing::test_child_program()); }

std::string asar_of(std::string_view version) {
  return we::testing::asar_with_package_json(we::testing::package_json_text(we::codex_app_name, version));
}

// Steps the packaged program runs when started with no arguments.
std::string steps_file(std::initializer_list<std::string_view> steps) {
  // A step's argument goes on a line of its own, so {"sleep", "60000"} becomes "sleep\n60000\n".
  std::string out;
  for (const auto step : steps) out += fmt::format("{}\n", step);
  return out;
}

// The usual package: the application in app\, named by the manifest.
std::vector<ZipWriterEntry> codex_package(bool stays_running = true) {
  // The names in the archive use '/', while the manifest spells the same path with '\'; the
  // install has to match app\ChatGPT.exe to app/ChatGPT.exe. Mixing deflated and plain entries
  // runs both ways of reading an entry.
  std::vector<ZipWriterEntry> entries = {
      {.name = "[Content_Types].xml", .data = "<Types/>"},
      {.name = "AppxManifest.xml", .data = manifest_text(R"(app\ChatGPT.exe)"), .deflate = true},
      {.name = "app/"},
      {.name = "app/ChatGPT.exe", .data = program_bytes()},
      {.name = "app/resources/app.asar", .data = asar_of("26.1.3")},
      // Package part names are stored percent-encoded and unpacked as stored.
      {.name = "app/resources/read%20me.txt", .data = "notes"},
  };
  // With the sleep steps the copy is still alive when the health check looks at it. Without them
  // it ends at once with exit code 0, which the health check has to treat as a failure.
  if (stays_running) entries.push_back({.name = "app/ChatGPT.steps", .data = steps_file({"sleep", "60000"})});
  return entries;
}

// The observer made by recorder() writes here through a reference, so a Recorded has to outlive
// the install call that uses it.
struct Recorded {
  std::vector<we::PortableInstallEvent> events;
  // Names instead of enum values, so that a failed comparison prints a readable sequence.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(we::portable_install_event_name(e.kind));
    return out;
  }
};

// Gives a test its own sandbox, whose root is also the parent of the install root. Staging
// folders, backups and the packages themselves thus end up side by side there, and leftovers()
// picks out what the install made.
class PortableInstall : public we::test_support::StandInPowerShell {
 protected:
  // One empty answer stands for success. It also serves an install that runs two scripts, as the
  // first install test shows, so a test sets answers only when it wants failures or a fresh start.
  PortableInstall() { answers(json::array({json::object()})); }

  // The counter gives a new file per call, codex-0.msix, then codex-1.msix, so a later package
  // does not overwrite an earlier one. The lower-case "codex-" matters: leftovers() matches
  // "Codex" by case and would otherwise list the packages as well.
  fs::path package(const std::vector<ZipWriterEntry>& entries) {
    const fs::path path = sandbox.root() / fmt::format("codex-{}.msix", packages++);
    tvq::testing::write_zip(path, entries);
    return path;
  }

  // The result holds into by reference and reply by copy. A reply of nothing accepts the event,
  // and an error makes the observer fail on it; without a reply function the observer accepts
  // whatever it is sent.
  we::PortableInstallObserver recorder(Recorded& into, std::function<std::optional<we::WinEngineError>(
                                                           const we::PortableInstallEvent&)> reply = nullptr) {
    return [&into, reply](const we::PortableInstallEvent& e) -> std::expected<void, we::WinEngineError> {
      // Recorded before the reply is asked for, so the event that a test makes fail is still part
      // of the recorded sequence.
      into.events.push_back(e);
      if (reply) {
        if (auto failure = reply(e)) return std::unexpected(*failure);
      }
      return {};
    };
  }

  // No package contains old.txt, so finding it in a folder proves that the folder is the old copy.
  // The program is mere text and cannot be started; a test that needs a running old copy puts a
  // real program in its place.
  void old_install() {
    write_file(root / "ChatGPT.exe", "old program");
    write_file(root / "old.txt", "old");
  }

  // What the installs left in the install parent.
  std::vector<std::string> leftovers() const {
    // A backup is named Codex.rollback-<id>, so it matches the "Codex" prefix and shows up here if
    // an install leaves one behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) {
      const std::string name = path_to_utf8(entry.path().filename());
      if (name.starts_with(".zorv") || name.starts_with("Codex")) names.push_back(name);
    }
    // Directory iteration has no fixed order. After sorting, '.' comes before 'C', which is why
    // the expected lists start with the staging folder.
    std::ranges::sort(names);
    return names;
  }

  tvq::testing::LogCapture log;
  // Has to stay declared before root and staging_root: members are initialised in this order, and
  // both are built from parent.
  const fs::path parent = sandbox.root();
  const fs::path root = parent / "Codex";
  // Shared by successive installs. An install removes its own portable-<id> folder from it but
  // leaves this folder in place, so the tests expect it to exist and be empty.
  const fs::path staging_root = parent / ".zorv-tessarin-staging";
  int packages = 0;
};

// The id is passed in and the paths are computed without touching the disk, so fixed values can be
// compared. Staging and backup sit under the root's own parent, which lets the swap work by moving
// folders within one volume.
TEST(PortableLayout, EverythingSitsBesideTheRoot) {
  const auto layout = we::portable_install_layout(fs::path("C:") / "Apps" / "Codex", "0f8fad5b-d9cb-469f-a165-70867728950e");
  const fs::path parent = fs::path("C:") / "Apps";
  EXPECT_EQ(layout.parent, parent);
  EXPECT_EQ(layout.staging, parent / ".zorv-tessarin-staging" / "portable-0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(layout.extracted, layout.staging / "extracted");
  EXPECT_EQ(layout.payload, layout.staging / "payload");
  EXPECT_EQ(layout.backup, parent / "Codex.rollback-0f8fad5b-d9cb-469f-a165-70867728950e");
  // A bare "Codex" has an empty parent path; the layout then takes the root itself as the parent
  // instead of an empty path.
  EXPECT_EQ(we::portable_install_layout("Codex", "x").parent, fs::path("Codex"));
}

// Two outcomes are told apart: a name that can be made relative is stripped and kept, and one that
// climbs out or hides a drive further in is skipped.
TEST(PortableEntryNames, SkipOrStripWhatCouldLeaveTheFolder) {
  struct Case {
    std::string stored;
    std::optional<std::string> unpacked;  // '/'-joined; nothing when skipped
  };
  // "C:\Windows\x.dll" loses its drive and root and becomes Windows/x.dll. In "app/../../x" the
  // first ".." cancels app and the second has nothing left to cancel, so the name is skipped. The
  // name with a NUL is built with its length 7, since a plain literal would end at "app/a". "./"
  // gives an empty path, which still counts as a result.
  const Case cases[] = {
      {"app/ChatGPT.exe", "app/ChatGPT.exe"},
      {"app\\resources\\app.asar", "app/resources/app.asar"},
      {"./app/./x", "app/x"},
      {"app/sub/../x", "app/x"},
      {"/etc/passwd", "etc/passwd"},
      {"\\app\\x", "app/x"},
      {"C:\\Windows\\x.dll", "Windows/x.dll"},
      {"c:app/x", "app/x"},
      {"\\\\server\\share\\app\\x", "app/x"},
      {"../x", std::nullopt},
      {"app/../../x", std::nullopt},
      {"..\\..\\x", std::nullopt},
      {std::string("app/a\0b", 7), std::nullopt},
      {"app/C:/x", std::nullopt},
      {"app/D:x", std::nullopt},
      {"read%20me.txt", "read%20me.txt"},
      {"app/", "app"},
      {"./", ""},
  };
  for (const Case& c : cases) {
    const auto got = we::sanitized_entry_path(c.stored);
    // Has to stop this test on a mismatch, because the comparison below reads c.unpacked whenever
    // a path came back.
    ASSERT_EQ(got.has_value(), c.unpacked.has_value()) << c.stored;
    if (got) {
      // generic_string joins with '/' on Windows too, so one expected text serves both platforms.
      EXPECT_EQ(got->generic_string(), *c.unpacked) << c.stored;
    }
  }
}

TEST_F(PortableInstall, FirstInstallLaysOutTheCopyAndClosesItsCheck) {
  Recorded seen;
  // Filled from inside the observer, because by the time the install returns the payload has been
  // moved to the root and its staging folder is gone.
  std::vector<std::string> payload_at_first_event;
  auto observer = recorder(seen, [&](const we::PortableInstallEvent& e) -> std::optional<we::WinEngineError> {
    if (e.kind == Kind::BeforeMoveOld) {
      for (const auto& entry : fs::directory_iterator(*e.payload)) {
        payload_at_first_event.push_back(path_to_utf8(entry.path().filename()));
      }
    }
    return std::nullopt;
  });
  // The first flag has the health check start the new copy, the second asks for it to be left
  // running afterwards. Here the copy is started, seen alive and closed again.
  const auto report = we::install_portable(package(codex_package()), root, true, false, observer);
  ASSERT_TRUE(report) << report.error().display();

  // The two events about the old copy are sent even though there is none; old_exists is what tells
  // an observer the difference.
  EXPECT_EQ(seen.kinds(), (std::vector<std::string>{"BeforeMoveOld", "AfterMoveOld", "OnMoveNew", "AfterMoveNew"}));
  const fs::path payload = *seen.events[0].payload;
  // The staging folder is named portable-<id>. Cutting off the prefix leaves the 36 characters of
  // the id, and the backup name checked below has to carry the same one.
  const std::string id = path_to_utf8(payload.parent_path().filename()).substr(std::string("portable-").size());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(payload, staging_root / ("portable-" + id) / "payload");
  for (const auto& e : seen.events) {
    EXPECT_FALSE(e.old_exists);
    EXPECT_EQ(e.install_root, root);
    EXPECT_EQ(e.backup, parent / ("Codex.rollback-" + id));
    // After the new copy has moved into the root there is no payload folder left to name, so the
    // last event goes without one.
    EXPECT_EQ(e.payload.has_value(), e.kind != Kind::AfterMoveNew);
  }
  std::ranges::sort(payload_at_first_event);
  EXPECT_EQ(payload_at_first_event,
            (std::vector<std::string>{"AppxManifest.xml", "ChatGPT.exe", "ChatGPT.steps", "resources"}));

  // The application folder's contents at the top, the manifest beside them.
  EXPECT_EQ(read_file(root / "AppxManifest.xml"), manifest_text(R"(app\ChatGPT.exe)"));
  EXPECT_EQ(read_file(root / "ChatGPT.exe"), program_bytes());
  EXPECT_EQ(read_file(root / "resources" / "read%20me.txt"), "notes");
  // The contents of app were lifted to the top, so the folder itself must not appear in the copy
  // as well.
  EXPECT_FALSE(fs::exists(root / "app"));
#ifndef _WIN32
  // Unpacking has to leave the program executable on these platforms, or the health check could
  // not start it.
  EXPECT_NE(fs::status(root / "ChatGPT.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
#endif

  EXPECT_TRUE(report->success);
  EXPECT_EQ(report->install_root, path_to_utf8(root));
  EXPECT_EQ(report->executable_path, path_to_utf8(root / "ChatGPT.exe"));
  // The version inside app.asar wins over the package identity, which says 26.1.0.0.
  EXPECT_EQ(report->version, "26.1.3");
  EXPECT_EQ(report->backup_path, std::nullopt);
  EXPECT_TRUE(report->shortcut_created);
  EXPECT_TRUE(report->uninstall_entry_created);
  EXPECT_FALSE(report->relaunched);
  EXPECT_EQ(report->message, "Portable Codex install completed.");
  EXPECT_EQ(report->notes, std::vector<std::string>{});
  // The health check's copy is closed again; staging and backup are gone.
  EXPECT_EQ(we::managed_install_running(root), false);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{".zorv-tessarin-staging", "Codex"}));
  EXPECT_TRUE(fs::is_empty(staging_root));
  // The shortcut, then the uninstall entry with the folder's size.
  const auto scripts = calls();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(scripts[0].back().contains("CreateShortcut("));
  // Unlike the report, the uninstall entry carries the version of the package identity.
  EXPECT_TRUE(scripts[1].back().contains("-Name DisplayVersion -Value '26.1.0.0'"));
}

TEST_F(PortableInstall, UpdateReplacesTheRunningCopyAndLeavesTheNewOneRunning) {
  old_install();
  std::optional<tvq::platform::Child> old_codex;
  // Under Wine a window-less program is only ended after the full 30 s of
  // polite waiting, so the old copy is not running there.
  if (!tvq::testing::running_under_wine()) {
    old_codex = we::testing::start_codex_copy(root / "ChatGPT.exe");
    ASSERT_TRUE(old_codex);
  }
  Recorded seen;
  // Has to be noted during the swap: once the install returns, the root exists again and the
  // backup has been removed, so nothing on disk would show that the old copy was moved aside
  // whole.
  bool old_moved_aside = false;
  auto observer = recorder(seen, [&](const we::PortableInstallEvent& e) -> std::optional<we::WinEngineError> {
    if (e.kind == Kind::AfterMoveOld) old_moved_aside = !fs::exists(root) && fs::exists(e.backup / "old.txt");
    return std::nullopt;
  });
  const auto report = we::install_portable(package(codex_package()), root, true, true, observer);
  ASSERT_TRUE(report) << report.error().display();
  if (old_codex) {
    // The old program runs from the root, so the install has to end it before it can move the
    // folder. Finding it ended here shows the install did so.
    const auto ended = old_codex->try_wait();
    EXPECT_TRUE(ended && *ended) << "the old copy still runs";
  }
  EXPECT_EQ(seen.kinds(), (std::vector<std::string>{"BeforeMoveOld", "AfterMoveOld", "OnMoveNew", "AfterMoveNew"}));
  for (const auto& e : seen.events) EXPECT_TRUE(e.old_exists);
  EXPECT_TRUE(old_moved_aside);
  EXPECT_FALSE(fs::exists(root / "old.txt"));
  EXPECT_TRUE(report->relaunched);
  EXPECT_EQ(we::managed_install_running(root), true);
  EXPECT_EQ(report->backup_path, std::nullopt);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{".zorv-tessarin-staging", "Codex"}));
  // The relaunched copy is still sleeping; without this it would go on running from the sandbox's
  // files after the test.
  ASSERT_TRUE(we::close_managed_install_processes(1s, root));
  if (old_codex) old_codex->reap();
}

TEST_F(PortableInstall, CopyThatExitsAtOnceIsRolledBack) {
  // Without its steps file the program ends at once with exit code 0, so even a clean exit counts
  // as a failed start.
  const fs::path exits_at_once = package(codex_package(false));
  // The wait ends when the copy exits; the wide window only keeps a slow
  // start of the child from passing for a copy that lived.
  const we::PortableProcessSteps wide_window{.early_exit_window = tvq::testing::total_safety_net};
  {
    SCOPED_TRACE("first install");
    Recorded seen;
    // The prefix appears twice in the text below because the health check's own install error is
    // wrapped in a second one, which adds how the rollback ended.
    const auto failed = we::install_portable(exits_at_once, root, true, false, recorder(seen), wide_window);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "install error: install error: portable health check failed: entry executable exited immediately "
              "after launch (exit=0); new install was removed and the absent state was restored");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(seen.kinds(), (std::vector<std::string>{"BeforeMoveOld", "AfterMoveOld", "OnMoveNew", "AfterMoveNew",
                                                      "RollbackStarted", "RollbackFinished"}));
  }
  {
    SCOPED_TRACE("over an old copy");
    // The first part left no root behind, so this is the old copy that the second install moves
    // aside and has to bring back.
    old_install();
    Recorded seen;
    const auto failed = we::install_portable(exits_at_once, root, true, false, recorder(seen), wide_window);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "install error: install error: portable health check failed: entry executable exited immediately "
              "after launch (exit=0); previous install was restored");
    EXPECT_EQ(read_file(root / "old.txt"), "old");
    EXPECT_EQ(read_file(root / "ChatGPT.exe"), "old program");
  }
  // The failed health check took the staging folder with it; no backup stays.
  EXPECT_EQ(leftovers(), (std::vector<std::string>{".zorv-tessarin-staging", "Codex"}));
  EXPECT_TRUE(fs::is_empty(staging_root));
  // The shortcut and uninstall scripts run after the health check has passed, so a rolled back
  // install must not have called PowerShell at all.
  EXPECT_TRUE(calls().empty());
}

// Goes through packages that are refused while unpacking or while looking for the program. The one
// old install serves the whole loop, because a refusal must come before the swap and leave it as
// it was.
TEST_F(PortableInstall, PackagesThatCannotBeInstalledLeaveTheRootAlone) {
  // Both helpers take the entries by value and return the changed copy, so they can be nested to
  // alter a package in two ways.
  auto without = [](std::vector<ZipWriterEntry> entries, std::string_view name) {
    std::erase_if(entries, [&](const ZipWriterEntry& e) { return e.name == name; });
    return entries;
  };
  auto with_manifest = [](std::vector<ZipWriterEntry> entries, std::string text) {
    for (auto& e : entries) {
      if (e.name == "AppxManifest.xml") e.data = std::move(text);
    }
    return entries;
  };
  // This file has to exist. From <parent>/.zorv-tessarin-staging/portable-<id>/extracted, three
  // steps up lead to the sandbox root, so ..\..\..\escape.exe would find it. If it were absent,
  // the climbing manifest would fail simply for naming a missing file and prove nothing.
  write_file(sandbox.root() / "escape.exe", "outside");
  struct Case {
    const char* name;
    std::vector<ZipWriterEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"manifest names a missing executable",
       with_manifest(codex_package(), manifest_text(R"(bin\ChatGPT.exe)")),
       "failed to parse MSIX manifest: MSIX manifest declares entry executable 'bin\\ChatGPT.exe' but it is missing "
       "from the payload"},
      {"manifest climbs out of the package",
       with_manifest(codex_package(), manifest_text(R"(..\..\..\escape.exe)")),
       "failed to parse MSIX manifest: MSIX manifest declares entry executable '..\\..\\..\\escape.exe' but it is "
       "missing from the payload"},
      {"neither executable",
       with_manifest(without(codex_package(), "app/ChatGPT.exe"), manifest_text(std::nullopt)),
       "failed to parse MSIX manifest: MSIX did not contain an app entry executable (ChatGPT.exe / Codex.exe)"},
      {"no manifest", without(codex_package(), "AppxManifest.xml"),
       "failed to parse MSIX manifest: MSIX missing AppxManifest.xml"},
      {"manifest only in a sub-folder",
       [&] {
         auto entries = without(codex_package(), "AppxManifest.xml");
         // The text itself is valid, so the refusal can come from nothing but its place: the
         // manifest counts only at the top of the package.
         entries.push_back({.name = "app/AppxManifest.xml", .data = manifest_text(R"(app\ChatGPT.exe)")});
         return entries;
       }(),
       "failed to parse MSIX manifest: MSIX missing AppxManifest.xml"},
      {"manifest without identity", with_manifest(codex_package(), "<Package/>"),
       "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
  };
  // Copied into a vector so that the cases for reserved names can be added behind the fixed ones.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Names Windows cannot hold, refused on every platform.
  for (const char* name : {"app/CON", "app/aux.js", "app\\nul.tar.gz", "app/LPT1.txt", "app/com9", "app/trail.",
                           "app/space /ChatGPT.exe", "CONOUT$/x"}) {
    // Unlike names that climb out, which are skipped, one such name refuses the whole package. The
    // list shows that letter case and extensions do not help a device name (nul.tar.gz, aux.js),
    // that folders count as well as files, and that a part may not end in a dot or a space.
    auto entries = codex_package();
    entries.push_back({.name = name, .data = "device"});
    all.push_back({name, entries,
                   fmt::format("failed to parse MSIX manifest: MSIX entry name is not a valid Windows file name: {}",
                               name)});
  }
  old_install();
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    Recorded seen;
    const auto failed = we::install_portable(package(c.entries), root, true, false, recorder(seen));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), c.error);
    // Not even BeforeMoveOld was sent, so an observer has nothing to undo.
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(read_file(root / "old.txt"), "old");
  }
  const fs::path not_zip = sandbox.root() / "not-a-package.msix";
  write_file(not_zip, "plain text");
  const auto damaged = we::install_portable(not_zip, root, true, false, nullptr);
  ASSERT_FALSE(damaged);
  // Just the fixed beginning is compared; the rest of the text is the reader's own reason for the
  // failure.
  EXPECT_TRUE(damaged.error().display().starts_with("failed to parse MSIX manifest: open zip: ")) << damaged.error().display();
  const auto missing = we::install_portable(sandbox.root() / "missing.msix", root, true, false, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("io error: open MSIX: ")) << missing.error().display();
  EXPECT_EQ(read_file(root / "old.txt"), "old");
  EXPECT_TRUE(calls().empty());
}

// A package whose entries state more than the install unpacks (entries
// sharing their data make a few KiB state gigabytes), or hold more entries,
// is refused before anything is written.
TEST_F(PortableInstall, WhatAPackageUnpacksToIsCapped) {
  // Does not exist yet. That it is still absent after a refusal shows that the limits are checked
  // before the folder is made.
  const fs::path extracted = sandbox.root() / "extracted";
  const we::PortableUnpackLimits small{.max_bytes = 1000, .max_entries = 3};
  struct Case {
    const char* name;
    std::vector<ZipWriterEntry> entries;
    std::string error;
  };
  // One over in both cases: 600 + 401 = 1001 bytes against 1000, and four entries against three,
  // where the folder "d/" counts like a file.
  const Case cases[] = {
      {"bytes", {{.name = "a", .data = std::string(600, 'a')}, {.name = "b", .data = std::string(401, 'b')}},
       "failed to parse MSIX manifest: MSIX unpacks to more than 1000 bytes"},
      {"entries", {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d/"}},
       "failed to parse MSIX manifest: MSIX holds more than 3 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = we::unpack_portable_package(package(c.entries), extracted, small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.error);
    EXPECT_FALSE(fs::exists(extracted));
  }
  // Exactly 1000 bytes still pass, so the limit is inclusive. The contents are no manifest at all,
  // which unpacking alone does not mind.
  const auto exact = we::unpack_portable_package(
      package({{.name = "AppxManifest.xml", .data = std::string(1000, 'm')}}), extracted, small);
  EXPECT_TRUE(exact) << exact.error().display();

  // The install holds its own caps.
  old_install();
  auto bomb = codex_package();
  // Stores four bytes but states the full 4294967296. That alone would just fit; together with the
  // other entries it goes over, so the sum of the stated sizes is what gets refused.
  bomb.push_back({.name = "app/huge.bin", .data = "tiny", .stated_size = we::portable_unpack_max_bytes});
  const fs::path bomb_path = sandbox.root() / "bomb.msix";
  // A plain zip size field has 32 bits and ends at 4294967295, one short of the stated size, so
  // the archive needs the zip64 form.
  tvq::testing::write_zip(bomb_path, bomb, {.zip64 = true});
  const fs::path crowd_path = sandbox.root() / "crowd.msix";
  // 100001 empty files add up to no bytes, so this package can be refused for its entry count
  // alone.
  tvq::testing::write_zip_of_empty_files(crowd_path, we::portable_unpack_max_entries + 1);
  for (const auto& [path, error] : std::vector<std::pair<fs::path, std::string>>{
           {bomb_path, "failed to parse MSIX manifest: MSIX unpacks to more than 4294967296 bytes"},
           {crowd_path, "failed to parse MSIX manifest: MSIX holds more than 100000 entries"}}) {
    const auto refused = we::install_portable(path, root, true, false, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), error);
    EXPECT_EQ(read_file(root / "old.txt"), "old");
  }
}

TEST_F(PortableInstall, HostileEntryNamesStayInsideTheExtractionFolder) {
  auto entries = codex_package();
  // These names are skipped and the install still succeeds; the sweep at the end looks for the
  // file they all share.
  for (const char* name : {"../escape.txt", "app/../../escape.txt", "..\\..\\..\\escape.txt", "app/C:/escape.txt"}) {
    entries.push_back({.name = name, .data = "escaped"});
  }
  // The length 12 keeps the NUL and what follows it. Cut off at the NUL, the name would unpack as
  // app/nul, which the check on the root further down would notice.
  entries.push_back({.name = std::string("app/nul\0.txt", 12), .data = "escaped"});
  // This name and the next are stripped to app/leading-root.txt and app/drive.txt, and so arrive
  // at the top of the root with the rest of app.
  entries.push_back({.name = "/app/leading-root.txt", .data = "kept"});
  entries.push_back({.name = "C:app\\drive.txt", .data = "kept"});
  const auto report = we::install_portable(package(entries), root, false, false, nullptr);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(read_file(root / "leading-root.txt"), "kept");
  EXPECT_EQ(read_file(root / "drive.txt"), "kept");
  EXPECT_FALSE(fs::exists(root / "nul"));
  // Searches the whole sandbox and not just the root, since a climbing name would land in the
  // staging folders or beside them.
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.root())) {
    EXPECT_NE(path_to_utf8(entry.path().filename()), "escape.txt") << path_to_utf8(entry.path());
  }
}

TEST_F(PortableInstall, ExecutableFoundByNameWhenTheManifestNamesNone) {
  std::vector<ZipWriterEntry> entries = {
      {.name = "appxmanifest.XML", .data = manifest_text(std::nullopt)},
      {.name = "VFS/ProgramFilesX64/Codex/Codex.exe", .data = program_bytes()},
      {.name = "VFS/ProgramFilesX64/Codex/Codex.steps", .data = steps_file({"sleep", "60000"})},
      {.name = "VFS/ProgramFilesX64/Codex/resources/app.asar", .data = asar_of("26.2.0")},
  };
  // The manifest is found although its name is written in another letter case. Codex.exe is found
  // three folders down, and the folder that holds it becomes the top of the copy, so resources
  // lies beside the program there too.
  const auto report = we::install_portable(package(entries), root, true, false, nullptr);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->executable_path, path_to_utf8(root / "Codex.exe"));
  EXPECT_EQ(report->version, "26.2.0");
  EXPECT_EQ(read_file(root / "AppxManifest.xml"), manifest_text(std::nullopt));
}

TEST_F(PortableInstall, VersionFallsBackToThePackageIdentity) {
  auto entries = codex_package();
  std::erase_if(entries, [](const ZipWriterEntry& e) { return e.name == "app/resources/app.asar"; });
  const auto report = we::install_portable(package(entries), root, false, false, nullptr);
  ASSERT_TRUE(report) << report.error().display();
  // With no app.asar to read, the version in the manifest's identity is the one left.
  EXPECT_EQ(report->version, "26.1.0.0");
}

// One failing event and the state it must leave: the events sent, the exact error, and which copy
// stands in the root.
struct ObserverCase {
  Kind failing;
  std::vector<std::string> sent;
  std::string error;
  bool new_copy_in_root;  // else the old copy is back
  // True just for a failure after the new copy is in place: both copies are kept, so that either
  // can still be chosen later.
  bool backup_stays;
};

// The outcome depends on how far the swap had come. Before the first move there is nothing to
// undo, and the observer's error comes back unwrapped. Between the two moves the old copy is put
// back. After the second move nothing is rolled back.
TEST_F(PortableInstall, ObserverFailureOnEachEvent) {
  const we::WinEngineError refused = we::WinEngineError::io("journal write failed");
  const ObserverCase cases[] = {
      {Kind::BeforeMoveOld, {"BeforeMoveOld"}, "io error: journal write failed", false, false},
      {Kind::AfterMoveOld,
       {"BeforeMoveOld", "AfterMoveOld", "RollbackStarted", "RollbackFinished"},
       "install error: io error: journal write failed; previous install was restored",
       false,
       false},
      // Rolled back at once rather than leaving the root missing.
      {Kind::OnMoveNew,
       {"BeforeMoveOld", "AfterMoveOld", "OnMoveNew", "RollbackStarted", "RollbackFinished"},
       "install error: io error: journal write failed; previous install was restored",
       false,
       false},
      // The journal's recovery at the next start decides.
      {Kind::AfterMoveNew,
       {"BeforeMoveOld", "AfterMoveOld", "OnMoveNew", "AfterMoveNew"},
       "io error: journal write failed",
       true,
       true},
  };
  const fs::path codex = package(codex_package());
  for (const ObserverCase& c : cases) {
    SCOPED_TRACE(we::portable_install_event_name(c.failing));
    // The last case leaves a new copy in the root, and removing a folder that is not there is no
    // error, so each pass can start from the same old install.
    fs::remove_all(root);
    old_install();
    Recorded seen;
    const auto failed = we::install_portable(
        codex, root, false, false, recorder(seen, [&](const we::PortableInstallEvent& e) -> std::optional<we::WinEngineError> {
          if (e.kind == c.failing) return refused;
          return std::nullopt;
        }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), c.error);
    EXPECT_EQ(seen.kinds(), c.sent);
    EXPECT_EQ(fs::exists(root / "old.txt"), !c.new_copy_in_root);
    EXPECT_EQ(fs::exists(root / "AppxManifest.xml"), c.new_copy_in_root);
    EXPECT_EQ(fs::exists(seen.events[0].backup / "old.txt"), c.backup_stays);
    fs::remove_all(seen.events[0].backup);
  }
  // This failure is the one that leaves both copies on disk, so it is also logged as an error.
  EXPECT_TRUE(log.has(tvq::log::Level::Error, "portable observer failed after move-new: io error: journal write failed"));
  EXPECT_TRUE(calls().empty());
}

// A failure to record the rollback must not stop it: the old copy comes back in each case, and the
// message adds what could not be recorded.
TEST_F(PortableInstall, RollbackRecordingFailuresAreNamed) {
  const we::WinEngineError refused = we::WinEngineError::io("journal write failed");
  struct Case {
    std::vector<Kind> failing;
    std::string ending;
  };
  // AfterMoveOld is in each list because its failure is what starts the rollback. When both
  // rollback events fail, the message names the later one, the evidence, and not the intent.
  const Case cases[] = {
      {{Kind::AfterMoveOld, Kind::RollbackStarted},
       "previous install was restored, but recording rollback intent failed: io error: journal write failed"},
      {{Kind::AfterMoveOld, Kind::RollbackFinished},
       "previous install was restored, but recording rollback evidence failed: io error: journal write failed"},
      {{Kind::AfterMoveOld, Kind::RollbackStarted, Kind::RollbackFinished},
       "previous install was restored, but recording rollback evidence failed: io error: journal write failed"},
  };
  const fs::path codex = package(codex_package());
  // Made once for the loop: each case has to restore it, so the next one starts from what the last
  // rollback brought back.
  old_install();
  for (const Case& c : cases) {
    Recorded seen;
    const auto failed = we::install_portable(
        codex, root, false, false, recorder(seen, [&](const we::PortableInstallEvent& e) -> std::optional<we::WinEngineError> {
          if (std::ranges::find(c.failing, e.kind) != c.failing.end()) return refused;
          return std::nullopt;
        }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "install error: io error: journal write failed; " + c.ending);
    EXPECT_EQ(read_file(root / "old.txt"), "old");
  }
}

TEST_F(PortableInstall, RollbackWithoutItsBackupSaysSo) {
  old_install();
  Recorded seen;
  const auto failed = we::install_portable(
      package(codex_package()), root, false, false,
      recorder(seen, [&](const we::PortableInstallEvent& e) -> std::optional<we::WinEngineError> {
        if (e.kind != Kind::AfterMoveOld) return std::nullopt;
        // At this event the old copy exists nowhere but in the backup, so removing it and then
        // failing leaves the rollback with nothing to restore.
        fs::remove_all(e.backup);
        return we::WinEngineError::io("journal write failed");
      }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            fmt::format("install error: io error: journal write failed; rollback failed: install error: portable "
                        "rollback backup is missing: {}",
                        path_to_utf8(seen.events[0].backup)));
  // RollbackFinished is missing because it would record a restore that did not take place.
  EXPECT_EQ(seen.kinds(), (std::vector<std::string>{"BeforeMoveOld", "AfterMoveOld", "RollbackStarted"}));
}

TEST_F(PortableInstall, StepsAfterTheSwapOnlyAddNotes) {
  // The answers are used in the order of the scripts: the first goes to the shortcut, the second
  // to the uninstall entry. The second script has to run although the first one failed.
  answers(json::array({{{"stderr", "COM unavailable"}, {"exit", 1}}, {{"stderr", "registry locked"}, {"exit", 1}}}));
  auto report = we::install_portable(package(codex_package()), root, false, false, nullptr);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_FALSE(report->shortcut_created);
  EXPECT_FALSE(report->uninstall_entry_created);
  EXPECT_EQ(report->notes,
            (std::vector<std::string>{
                "Start menu shortcut was not created: install error: powershell failed: COM unavailable",
                "Apps & Features uninstall entry was not created: install error: powershell failed: registry locked"}));

  // Without APPDATA there is no shortcut to make, and nothing to say.
  answers(json::array({json::object()}));
  // A missing APPDATA is treated as having no Start menu to write to, not as a failure, so the
  // flag is false while the notes stay empty.
  sandbox.set_env("APPDATA", std::nullopt);
  report = we::install_portable(package(codex_package()), root, false, false, nullptr);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_FALSE(report->shortcut_created);
  EXPECT_TRUE(report->uninstall_entry_created);
  EXPECT_EQ(report->notes, std::vector<std::string>{});
}

TEST_F(PortableInstall, BackupThatCannotBeRemovedIsReported) {
  old_install();
  // A file inside keeps the folder from being empty, so that removing the backup has to go through
  // the denied folder.
  write_file(root / "locked" / "held.dll", "x");
  tvq::testing::DeniedFolder denied(root / "locked");
  if (!denied.active()) GTEST_SKIP() << "no folder can be made unremovable here";
  const auto report = we::install_portable(package(codex_package()), root, false, false, nullptr);
  ASSERT_TRUE(report) << report.error().display();
  // The path is reported just when the backup stays behind, and the install still counts as a
  // success, because the new copy is already in place.
  ASSERT_TRUE(report->backup_path);
  EXPECT_TRUE(path_to_utf8(fs::path(*report->backup_path).filename()).starts_with("Codex.rollback-"));
  EXPECT_TRUE(fs::exists(*report->backup_path));
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_TRUE(report->notes[0].starts_with("Portable rollback backup could not be removed after successful install: "))
      << report->notes[0];
  EXPECT_EQ(read_file(root / "ChatGPT.exe"), program_bytes());
}

TEST_F(PortableInstall, HealthCheckWithoutLaunchOnlyLooksForTheExecutable) {
  fs::create_directories(root);
  // The root exists but is empty, so the error is about the missing program and not about a
  // missing folder.
  const auto missing = we::portable_health_check(root, true, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "install error: portable health check failed: no app entry executable (ChatGPT.exe / Codex.exe) in " +
                path_to_utf8(root));
  write_file(root / "Codex.exe", "not started");
  // The file is plain text and could not be started, so passing shows that no launch was tried.
  // The comparison with false holds only for a result without an error, so it checks success as
  // well.
  EXPECT_EQ(we::portable_health_check(root, false, false), false);
}

TEST(PortableHealthCheck, ClosingRoundsShareTheThirtySeconds) {
  struct Case {
    std::chrono::milliseconds remaining;
    std::chrono::seconds grace;
  };
  // The grace is the remaining time in whole seconds, rounded down and kept between 1 and 5: 30 s
  // gives 5, 4500 ms gives 4, and 999 ms gives 1 instead of 0, so a late round still has some time
  // to close.
  for (const Case& c : {Case{30s, 5s}, Case{5999ms, 5s}, Case{4500ms, 4s}, Case{1s, 1s}, Case{999ms, 1s},
                        Case{1ms, 1s}}) {
    EXPECT_EQ(we::health_check_close_grace(c.remaining), c.grace) << c.remaining.count();
  }
}

TEST(PortablePayloadCopy, CopiesTheTreeWithoutLinks) {
  tvq::testing::Sandbox sandbox;
  const fs::path source = sandbox.root() / "source";
  const fs::path target = sandbox.root() / "target";
  write_file(source / "a.txt", "a");
  write_file(source / "sub" / "b.txt", "b");
  // Already present with other contents, so the copy has to overwrite it rather than keep it or
  // fail.
  write_file(target / "a.txt", "stale");
  write_file(sandbox.root() / "secret.txt", "secret");
  // Where links cannot be made this is false and the two link checks below hold trivially; their
  // messages print it for that reason. The link "up" points to a folder that contains source
  // itself, so following it would lead the copy round in a circle.
  const bool linked = tvq::testing::make_symlink(sandbox.root() / "secret.txt", source / "link.txt", false) &&
                      tvq::testing::make_symlink(sandbox.root(), source / "up", true);
  const auto copied = we::copy_payload_tree(source, target);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(read_file(target / "a.txt"), "a");
  EXPECT_EQ(read_file(target / "sub" / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(target / "link.txt")) << linked;
  EXPECT_FALSE(fs::exists(target / "up")) << linked;
  // A missing source has to be an error; taken for an empty tree, it would pass as a finished
  // copy.
  const auto failed = we::copy_payload_tree(sandbox.root() / "missing", target);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("io error: read dir: ")) << failed.error().display();
}

}  // namespace

}  // namespace portable_install_test
