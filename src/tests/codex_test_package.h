#pragma once
// Codex packages for the Windows update tests: a zip holding an
// AppxManifest.xml (OpenAI.Codex unless asked otherwise), the test program
// as the app's executable (mode 0755) and app/resources/app.asar whose
// package.json names Codex's app and version; with the mirror manifest's
// entry and the checksum line that describe it.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/tests/asar_fixture.h"
#include "codex-win-engine/tests/portable_fixture.h"
#include "common/sha256.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"
#include "testing/zip_writer.h"

namespace tvq::test {

struct CodexPackageSpec {
  std::string package_version = "26.1.0.0";
  std::string app_version = "26.1.3";
  std::string architecture = "x64";
  std::string identity = "OpenAI.Codex";
  // Framework packages the manifest declares it needs.
  std::vector<std::string> frameworks = {};
  // The steps the packaged Codex runs when started as an app (none: it ends
  // at once, which fails a portable install's health check).
  std::vector<std::string> app_steps = {};
};

struct CodexTestPackage {
  CodexPackageSpec spec;
  std::string moniker;  // the package file's name without ".msix"
  std::string bytes;
  std::string sha256;  // lower case
  nlohmann::json manifest_entry;
  std::string checksum_line;
};

inline CodexTestPackage build_codex_package(CodexPackageSpec spec = {}) {
  CodexTestPackage package;
  package.moniker = fmt::format("Codex_{}_{}", spec.package_version, spec.architecture);
  const std::string package_json =
      win_engine::testing::package_json_text(win_engine::codex_app_name, spec.app_version);
  std::string manifest =
      win_engine::testing::appx_manifest(spec.identity, R"(app\Codex.exe)", spec.package_version, spec.architecture);
  if (!spec.frameworks.empty()) {
    std::string dependencies = "  <Dependencies>";
    for (const auto& name : spec.frameworks) {
      dependencies += fmt::format(R"(<PackageDependency Name="{}" Publisher="CN=Microsoft Corporation" )"
                                  R"(MinVersion="14.0.0.0"/>)",
                                  name);
    }
    manifest.insert(manifest.find("</Package>"), dependencies + "</Dependencies>\n");
  }
  std::vector<testing::ZipWriterEntry> entries = {
      {.name = "[Content_Types].xml", .data = "<Types/>"},
      {.name = "AppxManifest.xml", .data = manifest, .deflate = true},
      {.name = "app/Codex.exe", .data = testing::read_file(testing::test_child_program()), .unix_mode = 0100755},
      {.name = "app/resources/app.asar", .data = win_engine::testing::asar_with_package_json(package_json)},
  };
  if (!spec.app_steps.empty()) {
    std::string steps;
    for (const auto& step : spec.app_steps) steps += step + "\n";
    entries.push_back({.name = "app/Codex.steps", .data = steps});
  }
  package.bytes = testing::make_zip(entries);
  package.sha256 = common::sha256_hex(package.bytes).value();
  package.manifest_entry = {{"version", spec.package_version},
                            {"appVersion", spec.app_version},
                            {"packageMoniker", package.moniker},
                            {"architecture", spec.architecture},
                            {"contentLength", package.bytes.size()}};
  package.checksum_line = fmt::format("{}  {}.msix\n", package.sha256, package.moniker);
  package.spec = std::move(spec);
  return package;
}

// A release of `version` (package version "<version>.0"): its Codex stays up
// when started, so a portable install's health check passes, or (not
// healthy) ends at once and fails it.
inline CodexTestPackage build_codex_release(std::string version, bool healthy = true) {
  CodexPackageSpec spec;
  spec.app_version = std::move(version);
  spec.package_version = spec.app_version + ".0";
  if (healthy) spec.app_steps = {"sleep", "60000"};
  return build_codex_package(std::move(spec));
}

// A mirror manifest offering `package`: as the entry for its architecture,
// or as the generic Windows source when `per_architecture` is false.
inline nlohmann::json mirror_manifest(const CodexTestPackage& package, bool per_architecture = true) {
  nlohmann::json windows = per_architecture
                               ? nlohmann::json{{"version", package.spec.package_version},
                                                {"packageMoniker", package.moniker},
                                                {"architectures", {{package.spec.architecture, package.manifest_entry}}}}
                               : package.manifest_entry;
  windows["updateManifest"] = {{"packageIdentity", "OpenAI.Codex"}};
  return {{"schemaVersion", 2}, {"codexVersion", package.spec.app_version}, {"sources", {{"windows", windows}}}};
}

}  // namespace tvq::test
