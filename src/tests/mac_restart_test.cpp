// mac_restart_codex's plain restart on a simulated Mac, with no skin chosen:
// what runs from the installed Codex is closed, then the stand-in `open`
// starts it as the launch does. Native only: the bundle's program is this
// machine's test child, closed through the process table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-mac-engine/src/sys.h"
#include "src/errors/command_error.h"
#include "src/tests/mac_command_world.h"

namespace mac_restart_test {
namespace {

using nlohmann::json;
using tvq::test::eventually;
using tvq::test::MacCommandWorld;

std::vector<std::vector<std::string>> open_calls(const MacCommandWorld& w) {
  std::vector<std::vector<std::string>> calls;
  for (auto& call : w.host.tool_calls()) {
    if (call.front() == "open") calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace

TEST(MacRestart, ClosesTheRunningCodexThenOpensIt) {
  MacCommandWorld w([] { return std::string("http://127.0.0.1:1/proxy.pac"); });
  w.host.place_codex(w.host.applications() / "Codex.app");
  auto running = tvq::test::run_bundle_program(w.host.applications() / "Codex.app");
  ASSERT_TRUE(eventually([&] { return tvq::mac_engine::codex_running_from(w.host.state->mac_tools, w.system_codex()); }));

  EXPECT_EQ(w.call("mac_restart_codex").answer, tvq::test::ok("null"));
  // Closed before the answer: its status is there to collect.
  const auto ended = running.try_wait();
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_TRUE(ended->has_value());
  ASSERT_TRUE(eventually([&] { return w.host.launches().size() == 1; }));
  EXPECT_EQ(open_calls(w), (std::vector<std::vector<std::string>>{{"open", "-n", "-a", w.system_codex(), "--args",
                                                                   "--lang=zh-CN",
                                                                   "--proxy-pac-url=http://127.0.0.1:1/proxy.pac"}}));
}

TEST(MacRestart, NothingInstalledIsTheLaunchsRefusalAndOpensNothing) {
  MacCommandWorld w;
  const auto record = tvq::errors::from_manager_error(tvq::errors::ManagerError::engine("没有可打开的 Codex"));
  EXPECT_EQ(w.call("mac_restart_codex").answer, tvq::test::err_record(record.code, record.message));
  EXPECT_TRUE(open_calls(w).empty());
}

}  // namespace mac_restart_test
