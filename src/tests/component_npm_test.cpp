// The package-manager route with the machine's real Node and npm: a loopback
// HTTPS server plays the registry and serves a small real package
// @pelmor08/quorix@2.22.0 whose qxr.mjs hands over to the stand-in
// component. The registry, its CA and a cache in the sandbox reach npm
// through the environment the manager passes on.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/sha256.h"
#include "src/app/routing/component_install.h"
#include "platform/path_text.h"
#include "platform/process_run.h"
#include "src/tests/quorix_component.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/net/test_ca.h"
#include "testing/test_programs.h"

namespace component_npm_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::test::QuorixComponent;
using tvq::testing::read_file;
using tvq::testing::write_file;

// package/package.json and package/bin/qxr.mjs, packed by the system's tar.
std::optional<std::string> pack_component(const fs::path& scratch) {
  // npm expects a tarball's content under one top folder, by custom package, so the files are laid
  // out that way before packing.
  const fs::path package = scratch / "package";
  write_file(
      package / "package.json",
      json{{"name", "@pelmor08/quorix"}, {"version", "2.22.0"}, {"type", "module"}, {"bin", {{"qxr", "bin/qxr.mjs"}}}}
          .dump());
  const std::string stand_in = tvq::platform::path_to_utf8(tvq::testing::stand_in_quorix_program());
  write_file(package / "bin" / "qxr.mjs",
             "import { spawnSync } from 'node:child_process';\n"
             "const run = spawnSync(" +
                 json(stand_in).dump() +
                 ", process.argv.slice(2), { stdio: 'inherit' });\n"
                 "process.exit(run.status ?? 1);\n");
  // An empty result, here or when tar fails below, makes the caller skip the test instead of
  // failing it.
  const auto tar = tvq::test::machine_program("tar");
  if (!tar) return std::nullopt;
  tvq::platform::ProcessCommand command;
  command.program = *tar;
  // tar starts gzip through PATH.
  command.env = {{"PATH", "/usr/bin:/bin"}};
  // -C moves tar into the scratch folder first, so entries are named package/... and not by their
  // absolute path.
  command.args = {"-czf", tvq::platform::path_to_utf8(scratch / "quorix.tgz"), "-C",
                  tvq::platform::path_to_utf8(scratch), "package"};
  auto packed = tvq::platform::run_with_deadline(command, {.stall = std::nullopt, .total = 60s});
  if (!packed || packed->exit_code != 0) return std::nullopt;
  return read_file(scratch / "quorix.tgz");
}

TEST(RealNpm, InstallsTheComponentFromALoopbackRegistryAndStartsIt) {
  const auto node = tvq::test::machine_program("node");
  const auto npm = tvq::test::machine_program("npm");
  if (!node || !npm) GTEST_SKIP() << "no Node and npm on this machine";
  QuorixComponent component;
  auto& sandbox = component.sandbox();
  const auto tarball = pack_component(sandbox.root() / "pack");
  if (!tarball) GTEST_SKIP() << "tar could not pack the package";

  const auto ca = tvq::testing::make_test_ca();
  tvq::testing::ServedFiles files;
  // The files object is declared before the server that uses its handler, so it is destroyed after
  // it. Files are added only later because the metadata needs the server's own URL.
  tvq::testing::LoopbackHttpsServer registry(files.handler(), ca.server);
  files.add("quorix-2.22.0.tgz", *tarball);
  // npm checks the download against shasum, so the hash is taken from the very bytes that are
  // served.
  const json version = {
      {"name", "@pelmor08/quorix"},
      {"version", "2.22.0"},
      {"bin", {{"qxr", "bin/qxr.mjs"}}},
      {"dist",
       {{"tarball", registry.url("/files/quorix-2.22.0.tgz")}, {"shasum", tvq::common::sha1_hex(*tarball).value()}}}};
  // npm asks for a scoped package with its slash encoded as %2f. The file is added under that
  // spelling, and the count further down uses it too.
  files.add(
      "@pelmor08%2fquorix",
      json{{"name", "@pelmor08/quorix"}, {"dist-tags", {{"latest", "2.22.0"}}}, {"versions", {{"2.22.0", version}}}}
          .dump());

  // The machine's Node and npm, found through the sandbox's PATH only.
  fs::create_symlink(*node, component.bin() / "node");
  // The npm command is itself a Node script, so both links have to be on the same PATH.
  fs::create_symlink(*npm, component.bin() / "npm");
  const fs::path ca_file = sandbox.root() / "registry-ca.pem";
  write_file(ca_file, ca.certificate_pem);
  // npm reads npm_config_ variables as settings. The base ends in /files/, the prefix under which
  // the counts below see both requests.
  sandbox.set_env("npm_config_registry", registry.url("/files/"));
  sandbox.set_env("npm_config_cafile", tvq::platform::path_to_utf8(ca_file));
  // With a cache of its own the run cannot be answered from the user's cache, which would leave
  // the request counts at zero.
  sandbox.set_env("npm_config_cache", tvq::platform::path_to_utf8(sandbox.root() / "npm-cache"));
  // An audit or an update check would send npm to the registry for things it does not serve.
  sandbox.set_env("npm_config_audit", "false");
  sandbox.set_env("npm_config_fund", "false");
  sandbox.set_env("npm_config_update_notifier", "false");
  const auto port = QuorixComponent::free_port();
  // The configuration is written before the install because installing also starts the service.
  write_file(component.paths().component_config, json{{"port", port}, {"providers", json::object()}}.dump());

  routing::InstallSettings settings;
  settings.service = tvq::test::patient_service_options();
  settings.run = settings.service.run;
  const auto status = routing::install_component(settings);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->service_state, tvq::records::QuorixServiceState::Ready);
  // The counts are lower bounds, since npm may ask for the same file more than once.
  EXPECT_GE(registry.count("/files/@pelmor08%2fquorix"), 1u);
  EXPECT_GE(registry.count("/files/quorix-2.22.0.tgz"), 1u);
  // The runtime folder carries the version, and below it lies npm's usual node_modules/scope/name
  // layout.
  const fs::path entry = sandbox.manager_data() / "quorix" / "runtime" / "2.22.0" / "node_modules" / "@pelmor08" /
                         "quorix" / "bin" / "qxr.mjs";
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(component.runs_of("service"), 1u);
}

}  // namespace component_npm_test
