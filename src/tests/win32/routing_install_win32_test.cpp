// The routing component's install through the command driver on Windows:
// the index and the ready-made package come over WinHTTP from the download
// server that scripts/test-windows.sh runs as a native program, serving a
// folder of this test's own; the program is moved there only through the
// service addresses it reads in automated runs. The package's runtime is
// the stand-in component, so the started service is the one unpacked.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "platform/path_text.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/quorix_component.h"
#include "testing/download_server.h"
#include "testing/file_system.h"
#include "testing/test_programs.h"
#include "testing/zip_writer.h"

namespace routing_install_win32_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::platform::path_to_utf8;
using tvq::testing::read_file;
using tvq::testing::write_file;

const std::string entry_name = "quorix/node_modules/@pelmor08/quorix/bin/qxr.mjs";

class RoutingInstallWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = tvq::testing::download_server_folder("quorix-install");
    if (!folder) GTEST_SKIP() << folder.error();
    served_ = *folder;
    auto& sandbox = component_.sandbox();
    component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}, {"service", {{"exit", 0}}}});
    // The index's first address serves it; the Node distribution has
    // nothing, so the package manager's road fails plainly.
    const std::string base = served_.url.substr(0, served_.url.size() - 1);
    const fs::path addresses = sandbox.root() / "addresses.json";
    write_file(addresses, json{{"componentIndexHost", base + "/index"},
                               {"componentRawHost", base + "/raw"},
                               {"nodeDistHost", base + "/node"},
                               {"routingServicePort", tvq::test::QuorixComponent::free_port()},
                               {"caFile", path_to_utf8(tvq::testing::download_server_ca_file(sandbox))}}
                              .dump());
    sandbox.set_env("TVQ_TEST_SERVICE_ADDRESSES", path_to_utf8(addresses));
    runtime_ = read_file(tvq::testing::stand_in_quorix_program());
    zip_ = tvq::testing::make_zip(
        {{.name = entry_name, .data = "// entry"}, {.name = "runtime/node.exe", .data = runtime_}});
  }

  // The index naming the package (both its addresses on the server) with
  // `digest`.
  json publish(const std::string& digest) {
    const json index = {{"version", "1.4.0"},
                        {"targets",
                         {{"windows-x64",
                           {{"url", served_.url + "pkg/a.zip"},
                            {"githubUrl", served_.url + "pkg/b.zip"},
                            {"sha256", digest},
                            {"bytes", zip_.size()}}}}}};
    write_file(served_.folder / "index" / "components" / "quorix" / "index.json", index.dump());
    write_file(served_.folder / "pkg" / "a.zip", zip_);
    write_file(served_.folder / "pkg" / "b.zip", zip_);
    return index;
  }

  json install() {
    const auto lines = tvq::test::drive_in(component_.sandbox(), R"({"cmd":"quorix_install"})"
                                                                 "\n");
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json() : json::parse(lines[0], nullptr, false);
  }

  fs::path quorix_dir() { return component_.sandbox().manager_data() / "quorix"; }
  fs::path current() { return quorix_dir() / "components" / "current" / "windows-x64"; }

  tvq::test::QuorixComponent component_;
  tvq::testing::ServedFolder served_;
  std::string runtime_;
  std::string zip_;
};

TEST_F(RoutingInstallWin32, TheReadyMadePackageIsDownloadedCheckedUnpackedAndStarted) {
  const json index = publish(tvq::common::sha256_hex(zip_).value());
  const json answer = install();
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["installed"], true) << answer;
  EXPECT_EQ(answer["ok"]["serviceState"], "ready") << answer;

  EXPECT_EQ(read_file(current() / "runtime" / "node.exe"), runtime_);
  EXPECT_EQ(read_file(current() / fs::path(entry_name)), "// entry");
  EXPECT_EQ(json::parse(read_file(quorix_dir() / "component-manifest.json"), nullptr, false), index);
  EXPECT_EQ(read_file(quorix_dir() / "component-windows-x64-1.4.0.zip"), zip_);
  // Nothing else on the PATH could answer: the service ran from the unpacked
  // runtime with its entry script.
  EXPECT_EQ(component_.runs_of("service"), 1u);
  const auto calls = component_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back()["args"][0].get<std::string>().ends_with("qxr.mjs")) << calls.back();
}

// The same package from the same server as above, only the index's digest
// differs: the install goes on to the package manager's road, which finds
// no Node to use here, and answers that failure.
TEST_F(RoutingInstallWin32, APackageThatFailsItsDigestIsNeitherKeptNorUnpacked) {
  std::string digest = tvq::common::sha256_hex(zip_).value();
  digest[0] = digest[0] == '0' ? '1' : '0';
  publish(digest);
  const json answer = install();
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer["err"]["code"], "engine_error") << answer;
  EXPECT_FALSE(fs::exists(current()));
  EXPECT_FALSE(fs::exists(quorix_dir() / "component-windows-x64-1.4.0.zip"));
  EXPECT_EQ(component_.runs_of("service"), 0u);
}

}  // namespace routing_install_win32_test
