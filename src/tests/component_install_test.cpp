// Installing the routing component against a loopback HTTPS mirror: the
// ready-made package (index fallback, cache, digest, version), the private
// Node runtime from the distribution's checksum list, the package
// manager's runner and run, and the whole install through the command.

#include "src/app/routing/component_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "src/app/routing/component_archive.h"
#include "src/app/routing/program_runs.h"
#include "src/app/routing/quorix_paths.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/quorix_component.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/net/test_ca.h"
#include "testing/zip_writer.h"
#include "testing/deadlines.h"

namespace component_install_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::QuorixComponent;
using tvq::testing::read_file;
using tvq::testing::write_file;
using tvq::testing::ZipWriterEntry;

using Outcome = std::expected<void, ManagerError>;

// Served files are keyed by the part of the path after "/files/". The host "/files/index" with
// "/components/quorix/index.json" added is therefore answered from this key.
const std::string index_name = "index/components/quorix/index.json";
const std::string raw_index_name = "raw/zorvdev0/zorv-tessarin/main/components/quorix/index.json";
const std::string node_base_name = "node/dist/v22.19.0/";

// value() throws if hashing fails, which ends the test rather than comparing with an empty digest.
std::string sha256(const std::string& bytes) { return tvq::common::sha256_hex(bytes).value(); }

// Without the runtime the archive still unpacks but lacks the node.exe needed to run the entry
// script.
std::string ready_made_zip(bool with_runtime = true) {
  std::vector<ZipWriterEntry> entries = {
      {.name = "quorix/node_modules/@pelmor08/quorix/bin/qxr.mjs", .data = "// entry"}};
  if (with_runtime) entries.push_back({.name = "runtime/node.exe", .data = "MZ", .deflate = true});
  return tvq::testing::make_zip(entries);
}

class ComponentInstall : public ::testing::Test {
 protected:
  // The server is built from the handler of `files_` and from `ca_`, so both must be declared
  // before it.
  ComponentInstall() : ca_(tvq::testing::make_test_ca()), server_(files_.handler(), ca_.server) {
    component_.sandbox().set_env("CURL_CA_BUNDLE", std::nullopt);
    const fs::path ca_file = component_.sandbox().root() / "test-ca.pem";
    write_file(ca_file, ca_.certificate_pem);
    // Points every host in this block at the loopback server, so a test decides what each address
    // answers by adding files or leaving them out.
    settings_.addresses = {
        .component_index_host = server_.url("/files/index"),
        .component_raw_host = server_.url("/files/raw"),
        .node_dist_host = server_.url("/files/node"),
        .relay_origin = server_.url("/files/relay"),
        .website = server_.url("/files/site"),
        .extra_ca_file = ca_file,
        .skin_catalog_sources = {},
    };
    // The profile is fixed to Windows on x86_64 whatever machine runs the tests. That is why the
    // paths here say windows-x64 and node.exe even on a POSIX host.
    settings_.profile = routing::quorix_profile_for(tvq::app::Platform::Windows, "x86_64");
    settings_.download.connect_timeout = tvq::testing::connect_safety_net;
    settings_.download.total_timeout = tvq::testing::total_safety_net;
    settings_.package_manager_deadline = 60s;
  }

  fs::path quorix_dir() { return component_.sandbox().manager_data() / "quorix"; }
  fs::path current() { return quorix_dir() / "components" / "current" / "windows-x64"; }

  // The index naming `zip` under "pkg/<name>" (and the same at the second
  // address when `github` is set).
  json manifest_for(const std::string& zip, const std::string& version = "1.4.0", bool with_bytes = true) {
    // The digest is that of the `zip` passed in, not of what is served, so a test can serve other
    // bytes under these addresses to provoke a mismatch.
    json target = {{"url", server_.url("/files/pkg/a.zip")},
                   {"githubUrl", server_.url("/files/pkg/b.zip")},
                   {"sha256", sha256(zip)}};
    // The size is optional in a manifest; leaving it out makes the digest the sole check on the
    // package.
    if (with_bytes) target["bytes"] = zip.size();
    return json{{"version", version}, {"targets", {{"windows-x64", target}}}};
  }

  // The callers pass paths without the leading "/files", as the count goes by how a request's path
  // ends.
  std::size_t requests_for(std::string_view suffix) const { return server_.count(suffix); }

  QuorixComponent component_;
  tvq::testing::TestCa ca_;
  tvq::testing::ServedFiles files_;
  // Destroyed before `files_` and `ca_`, so its handler does not outlive the files it serves.
  tvq::testing::LoopbackHttpsServer server_;
  routing::InstallSettings settings_;
};

TEST_F(ComponentInstall, TheSecondIndexAddressAnswersAndThePackageIsUnpackedAndCached) {
  const std::string zip = ready_made_zip();
  // Nothing is added under `index_name`, so the first index address answers 404 and the install
  // has to go on to this one.
  files_.add(raw_index_name, manifest_for(zip).dump());
  files_.add("pkg/a.zip", zip);

  ASSERT_EQ(routing::install_ready_made(settings_), Outcome());
  EXPECT_EQ(requests_for("/index/components/quorix/index.json"), 1u);
  EXPECT_EQ(read_file(current() / "runtime" / "node.exe"), "MZ");
  EXPECT_TRUE(routing::managed_component_command(settings_.profile));
  // The archive is kept under a name made from the platform and the version, which is what the
  // second install below looks for.
  EXPECT_EQ(read_file(quorix_dir() / "component-windows-x64-1.4.0.zip"), zip);
  EXPECT_EQ(json::parse(read_file(quorix_dir() / "component-manifest.json")), manifest_for(zip));
  // The manifest is fetched into a sibling file first; that temporary name must be gone after a
  // success.
  EXPECT_FALSE(fs::exists(routing::process_sibling(quorix_dir() / "component-manifest.json", "download")));

  // With the unpacked folder gone, only the index is fetched again.
  fs::remove_all(current());
  ASSERT_EQ(routing::install_ready_made(settings_), Outcome());
  // Still one request after two installs, so the second unpacked the cached archive.
  EXPECT_EQ(requests_for("/pkg/a.zip"), 1u);
  // One request for each install: a cached package does not spare the index.
  EXPECT_EQ(requests_for("/raw/zorvdev0/zorv-tessarin/main/components/quorix/index.json"), 2u);
  EXPECT_TRUE(routing::managed_component_command(settings_.profile));
}

TEST_F(ComponentInstall, TheSecondPackageAddressIsTriedAndTheDigestDecides) {
  const std::string zip = ready_made_zip();
  // Leaves out the byte count, and "pkg/a.zip" is not served, so the install must fall through to
  // the second address.
  files_.add(index_name, manifest_for(zip, "1.4.0", false).dump());
  files_.add("pkg/b.zip", zip);
  ASSERT_EQ(routing::install_ready_made(settings_), Outcome());
  EXPECT_EQ(requests_for("/pkg/a.zip"), 1u);
  EXPECT_TRUE(routing::managed_component_command(settings_.profile));

  // A package whose digest differs is removed and nothing is unpacked.
  fs::remove_all(quorix_dir());
  // The manifest still holds the digest of the unaltered zip. Removing the whole quorix folder
  // just above matters, since the matching archive in the cache could otherwise be used without a
  // download.
  files_.add("pkg/b.zip", zip + "tampered");
  EXPECT_EQ(routing::install_ready_made(settings_),
            std::unexpected(ManagerError::engine("Quorix 组件 SHA-256 校验失败")));
  EXPECT_FALSE(fs::exists(quorix_dir() / "component-windows-x64-1.4.0.zip"));
  EXPECT_FALSE(fs::exists(routing::process_sibling(quorix_dir() / "component-windows-x64-1.4.0.zip", "download")));
  // The digest is checked before unpacking, so a mismatch leaves no component folder.
  EXPECT_FALSE(fs::exists(current()));
}

TEST_F(ComponentInstall, ManifestsThatCannotBeUsedFailTheRoute) {
  const std::string zip = ready_made_zip();
  files_.add("pkg/a.zip", zip);
  files_.add("pkg/b.zip", zip);
  // The same digest in capital letters; it is refused, so digests are compared by exact text.
  json upper = manifest_for(zip);
  upper["targets"]["windows-x64"]["sha256"] = tvq::common::sha256_hex(zip).value();
  for (auto& c : upper["targets"]["windows-x64"]["sha256"].get_ref<std::string&>())
    c = static_cast<char>(std::toupper(c));
  // Right digest but one byte too many stated, which must be reported as a size failure.
  json wrong_size = manifest_for(zip);
  wrong_size["targets"]["windows-x64"]["bytes"] = zip.size() + 1;
  // The entry for another platform lacks "githubUrl". The manifest is read as a whole, so a fault
  // in a target this profile does not use still makes it invalid.
  json other_incomplete = manifest_for(zip);
  other_incomplete["targets"]["macos-arm64"] = {{"url", "https://x.invalid/a"}, {"sha256", "00"}};
  json no_target = manifest_for(zip);
  no_target["targets"].erase("windows-x64");
  struct Case {
    std::string document;
    std::string error;
  };
  // The version becomes part of the cached archive's file name, so "../1" and ".." are refused
  // before they can form a path.
  const std::vector<Case> cases = {
      {no_target.dump(), "组件服务尚未发布 windows-x64 的 Quorix 包"},
      {upper.dump(), "Quorix 组件 SHA-256 校验失败"},
      {wrong_size.dump(), "Quorix 组件大小校验失败"},
      {other_incomplete.dump(), "Quorix 组件清单无效："},
      {manifest_for(zip, "../1").dump(), "Quorix 组件清单无效：version is not a plain file name"},
      {manifest_for(zip, "..").dump(), "Quorix 组件清单无效：version is not a plain file name"},
      {"{not json", "Quorix 组件清单无效："},
  };
  for (const auto& c : cases) {
    // Replaces the document of the previous case under the same key.
    files_.add(index_name, c.document);
    const auto got = routing::install_ready_made(settings_);
    ASSERT_FALSE(got) << c.document;
    EXPECT_TRUE(got.error().text.starts_with(c.error)) << got.error().text;
    // Saved before it was read.
    EXPECT_EQ(read_file(quorix_dir() / "component-manifest.json"), c.document);
    EXPECT_FALSE(fs::exists(current()));
  }
  // With neither index address answering, one general text is given instead of the HTTP status of
  // either.
  files_.clear();
  EXPECT_EQ(routing::install_ready_made(settings_),
            std::unexpected(ManagerError::engine("暂时无法获取 Quorix 组件清单")));
}

TEST_F(ComponentInstall, APackageWithoutTheRuntimeUnpacksButDoesNotCount) {
  const std::string zip = ready_made_zip(false);
  files_.add(index_name, manifest_for(zip).dump());
  files_.add("pkg/a.zip", zip);
  // Success means that the package was unpacked, not that it can run; the separate
  // managed_component_command check below tells the two apart.
  ASSERT_EQ(routing::install_ready_made(settings_), Outcome());
  EXPECT_TRUE(fs::exists(current() / "quorix"));
  EXPECT_FALSE(routing::managed_component_command(settings_.profile));
}

TEST(NodeChecksumList, LinesNameTheArchiveExactly) {
  const std::string name = "node-v22.19.0-win-x64.zip";
  struct Case {
    std::string list;
    // The digest is returned as written, without a check of its length or digits, which is why
    // "aaa" will do here.
    std::optional<std::string> digest;
  };
  // Leading asterisks are dropped, even two, and text after the name is ignored. A "./" before the
  // name or a ".sig" behind it makes it another file. Blanks and tabs both separate, and the first
  // matching line wins: 222, not 333.
  const std::vector<Case> cases = {
      {"aaa  node-v22.19.0-win-x64.zip\n", "aaa"},
      {"bbb *node-v22.19.0-win-x64.zip\r\n", "bbb"},
      {"ccc **node-v22.19.0-win-x64.zip extra\n", "ccc"},
      {"ddd  ./node-v22.19.0-win-x64.zip\n", std::nullopt},
      {"eee\nfff node-v22.19.0-win-x64.zip.sig\n", std::nullopt},
      {"111 other.zip\n222\tnode-v22.19.0-win-x64.zip\n333 node-v22.19.0-win-x64.zip", "222"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::node_archive_digest(c.list, name), c.digest) << c.list;
}

class NodeRoute : public ComponentInstall {
 protected:
  // The distribution's archive: node.exe hands over to the machine's Node
  // (recording the PATH it was given), and npm-cli.js plays the package
  // manager, writing the component's entry into the prefix it is given.
  std::string node_zip() {
    const std::string top = "node-v22.19.0-win-x64/";
    // A shell script in place of the real program: it saves PATH for the test to compare, then
    // replaces itself with the machine's Node and passes its arguments on.
    const std::string node = "#!/bin/sh\nprintf '%s' \"$PATH\" > \"" +
                             tvq::platform::path_to_utf8(component_.sandbox().root() / "npm-path") + "\"\nexec \"" +
                             tvq::platform::path_to_utf8(tvq::test::machine_program("node").value_or("node")) +
                             "\" \"$@\"\n";
    // Saves its arguments to the file named by TVQ_NPM_ARGS, then takes the word after "--prefix"
    // as the folder in which to create the entry script.
    const std::string npm = R"(const fs = require("fs"); const path = require("path");
const args = process.argv.slice(2);
fs.writeFileSync(process.env.TVQ_NPM_ARGS, JSON.stringify(args));
const prefix = args[args.indexOf("--prefix") + 1];
const entry = path.join(prefix, "node_modules/@pelmor08/quorix/bin/qxr.mjs");
fs.mkdirSync(path.dirname(entry), {recursive: true});
fs.writeFileSync(entry, "// entry");
)";
    // The executable mode on node.exe is needed to start the script after unpacking on POSIX.
    // LICENSE lies outside the top folder and so must not be installed.
    return tvq::testing::make_zip({{.name = top},
                                   {.name = top + "node.exe", .data = node, .unix_mode = 0100755},
                                   {.name = top + "node_modules/npm/bin/npm-cli.js", .data = npm},
                                   {.name = "LICENSE", .data = "top-level"}});
  }

  // `name_form` is how the checksum list spells the archive's name; the default has the asterisk
  // that such lists put before binary files.
  void serve_node(const std::string& zip, const std::string& name_form = "*node-v22.19.0-win-x64.zip") {
    // The first line names a different file, so the right one has to be searched for. The digest
    // is of the `zip` given here, even if a test later serves another archive.
    files_.add(node_base_name + "SHASUMS256.txt",
               "0000 node-v22.19.0-x64.msi\n" + sha256(zip) + " " + name_form + "\n");
    files_.add(node_base_name + "node-v22.19.0-win-x64.zip", zip);
  }

  fs::path runtime() { return quorix_dir() / "node" / "22.19.0" / "win-x64"; }
};

TEST_F(NodeRoute, ThePrivateRuntimeIsDownloadedCheckedAndUnpacked) {
  const std::string zip = node_zip();
  serve_node(zip);
  ASSERT_EQ(routing::install_private_node(settings_), Outcome());
  EXPECT_TRUE(fs::is_regular_file(runtime() / "node.exe"));
  EXPECT_FALSE(fs::exists(runtime() / "LICENSE"));
  EXPECT_TRUE(routing::npm_cli_path(settings_.profile));
  // The archive stays in the downloads folder, apart from the unpacked runtime, for the next
  // install to compare with the list.
  EXPECT_EQ(read_file(quorix_dir() / "downloads" / "node-v22.19.0-win-x64.zip"), zip);

  // The cached archive is reused while it matches; the list is fetched anew.
  ASSERT_EQ(routing::install_private_node(settings_), Outcome());
  // Two installs fetch the list twice but the archive once.
  EXPECT_EQ(requests_for("/SHASUMS256.txt"), 2u);
  EXPECT_EQ(requests_for("/node-v22.19.0-win-x64.zip"), 1u);
}

TEST_F(NodeRoute, ListAndDigestFailures) {
  const std::string zip = node_zip();
  // The "./" spelling does not count as a match, so the install stops for want of a digest
  // although the archive itself is served.
  serve_node(zip, "./node-v22.19.0-win-x64.zip");
  EXPECT_EQ(routing::install_private_node(settings_),
            std::unexpected(ManagerError::engine("Node 官方校验清单没有 node-v22.19.0-win-x64.zip")));
  serve_node(zip);
  // Overwrites just the archive; the list keeps the digest of the unaltered zip, which gives the
  // mismatch.
  files_.add(node_base_name + "node-v22.19.0-win-x64.zip", zip + "tampered");
  EXPECT_EQ(routing::install_private_node(settings_),
            std::unexpected(ManagerError::engine("Node 运行时 SHA-256 校验失败")));
  EXPECT_FALSE(fs::exists(runtime()));
  // Now the list itself cannot be fetched, and its HTTP status reaches the caller with the
  // component download's own text.
  files_.clear();
  EXPECT_EQ(routing::install_private_node(settings_),
            std::unexpected(ManagerError::engine("Quorix 组件下载失败：HTTP 404 Not Found")));
}

TEST_F(NodeRoute, APrivateNodeWithoutNpmFailsAtOnce) {
  // A private node.exe is present but npm-cli.js is not. This is an error at once, with no attempt
  // to download the runtime again.
  write_file(runtime() / "node.exe", "MZ");
  EXPECT_EQ(routing::choose_package_runner(settings_),
            std::unexpected(ManagerError::engine("Manager 私有 Node 缺少 npm")));
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(NodeRoute, AnIncompleteRuntimeIsReported) {
  files_.add(node_base_name + "SHASUMS256.txt", "");
  // Matches its digest and unpacks without error but has no npm in it, so the fault is found when
  // the runner is looked up after the install.
  const std::string zip = tvq::testing::make_zip({{.name = "top/node.exe", .data = "MZ"}});
  serve_node(zip);
  EXPECT_EQ(routing::choose_package_runner(settings_),
            std::unexpected(ManagerError::engine("Node 运行时安装后不完整")));
}

TEST_F(NodeRoute, ThePackageManagerRunsOnThePrivateRuntimeWithItFirstOnPath) {
  // The archive's node.exe is a POSIX script that hands over to the
  // machine's Node: a Windows test program cannot start it.
  if (tvq::app::running_platform() == tvq::app::Platform::Windows) {
    GTEST_SKIP() << "the stand-in node.exe is a POSIX script for the machine's Node (native runs only)";
  }
  // The script has to hand over to a real Node, so the test has no meaning without one.
  if (!tvq::test::machine_program("node")) GTEST_SKIP() << "no Node on this machine";
  serve_node(node_zip());
  const fs::path args_file = component_.sandbox().root() / "npm-args.json";
  component_.sandbox().set_env("TVQ_NPM_ARGS", tvq::platform::path_to_utf8(args_file));
  // Takes the whole route: fetch the list and the archive, unpack the runtime, then run its npm
  // with it.
  ASSERT_EQ(routing::install_with_package_manager(settings_), Outcome());

  const fs::path prefix = quorix_dir() / "runtime" / "2.22.0";
  // The recorded arguments start after the program and the script, so they can be compared whole.
  // The package version matches the one in the prefix folder.
  EXPECT_EQ(json::parse(read_file(args_file)),
            json({"install", "--prefix", tvq::platform::path_to_utf8(prefix.lexically_normal()), "--no-save",
                  "@pelmor08/quorix@2.22.0"}));
  const std::string path = read_file(component_.sandbox().root() / "npm-path");
  // The private runtime comes first, ahead of the test component's own folder, so a "node" looked
  // up by name resolves to the private one. The colon is the POSIX separator, which holds because
  // Windows runs were skipped above.
  EXPECT_EQ(path, tvq::platform::path_to_utf8(runtime()) + ":" + tvq::platform::path_to_utf8(component_.bin()));
  // The private Node and the entry make the install runnable.
  const auto found = routing::find_quorix_command(settings_.run, settings_.profile);
  ASSERT_TRUE(found);
  // The command found must start the private node.exe and not another Node on the machine.
  EXPECT_EQ(found->program, tvq::platform::path_to_utf8((runtime() / "node.exe").lexically_normal()));
}

TEST(InstallReuse, ARunnableInstallIsStartedWithoutARequest) {
  struct Case {
    std::string name;
    json version_answer;  // null: every probe answers
  };
  // A probe after the find that fails stands for one that overran its
  // deadline on a loaded machine: the component was found all the same.
  const std::vector<Case> cases = {
      {"every probe answers", nullptr},
      {"the second probe fails", {{"runs", {2}}, {"stderr", "busy"}, {"exit", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuorixComponent component;
    component.place_shim();
    json script = {{"service", {{"exit", 0}}}, {"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}};
    // A null answer leaves "--version" out of the script, and the component then gives its default
    // reply.
    if (!c.version_answer.is_null()) script["--version"] = c.version_answer;
    component.script(script);
    tvq::testing::ServedFiles files;
    const auto ca = tvq::testing::make_test_ca();
    tvq::testing::LoopbackHttpsServer server(files.handler(), ca.server);
    routing::InstallSettings settings;
    // The hosts lead to a server without files, so an attempt to install anew would show up as a
    // request in the count below.
    settings.addresses.component_index_host = server.url("/files/index");
    settings.addresses.component_raw_host = server.url("/files/raw");
    settings.addresses.node_dist_host = server.url("/files/node");
    settings.service = tvq::test::patient_service_options();
    // The install's own probes run with the same patient options as the service.
    settings.run = settings.service.run;
    const auto status = routing::install_component(settings);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->service_state, tvq::records::QuorixServiceState::Ready);
    EXPECT_EQ(server.requests().size(), 0u);
    // The component is started once, even when the later probe fails.
    EXPECT_EQ(component.runs_of("service"), 1u);
  }
}

TEST(InstallCommand, RefusedWhileAnInstallRunsThenReusesAndStarts) {
  QuorixComponent component;
  component.place_shim();
  component.script({{"service", {{"exit", 0}}}, {"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  tvq::test::CommandWorld world;
  // Opens an install operation and leaves it open, so the command below meets one in progress.
  const auto begun = world.call("begin_operation", {{"kind", "install"}});
  ASSERT_TRUE(begun.answer && begun.answer->ok);
  // The refusal is a record with a code and a message, not plain text.
  EXPECT_EQ(world.call("quorix_install").answer,
            tvq::test::err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置"));
  // The refusal comes before anything is started.
  EXPECT_EQ(component.runs_of("service"), 0u);
  // The answer's JSON is a bare string, the token needed to end this operation.
  const std::string token = json::parse(begun.answer->json).get<std::string>();
  // Ending the operation frees the way; without it the second install would be refused like the
  // first.
  ASSERT_TRUE(world.call("end_operation", {{"token", token}}).answer->ok);

  const json status = tvq::test::ok_value(world.call("quorix_install"));
  EXPECT_EQ(status["serviceState"], "ready");
  // The total over both calls is one, so only the accepted install started the service.
  EXPECT_EQ(component.runs_of("service"), 1u);
}

}  // namespace component_install_test
