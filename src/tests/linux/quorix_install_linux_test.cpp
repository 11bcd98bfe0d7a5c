// The routing component on Linux, which has no ready-made package and no
// private Node to download: without a Node of the machine the install is
// refused with the status's own words, before anything is fetched or
// written.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "src/app/core/service_addresses.h"
#include "src/tests/command_world.h"
#include "src/tests/quorix_component.h"
#include "testing/loopback_http_server.h"

namespace quorix_install_linux_test {

using nlohmann::json;
using tvq::test::CommandWorld;
using tvq::test::err_record;
using tvq::test::ok_value;
using tvq::test::QuorixComponent;

// Every service the install could reach answers on loopback, so a request
// would be seen; the addresses in use before come back afterwards.
class LoopbackServices {
 public:
  LoopbackServices() {
    auto addresses = before_;
    const std::string origin = "https://127.0.0.1:" + std::to_string(server_.port());
    addresses.component_index_host = origin;
    addresses.component_raw_host = origin;
    addresses.node_dist_host = origin;
    tvq::app::install_test_service_addresses(addresses);
  }
  ~LoopbackServices() { tvq::app::install_test_service_addresses(before_); }
  std::size_t connections() const { return server_.connections(); }

 private:
  tvq::app::ServiceAddresses before_ = tvq::app::service_addresses();
  tvq::testing::LoopbackHttpServer server_{
      [](const tvq::testing::HttpRequest&) { return tvq::testing::HttpReply{.status = 404, .body = "{}"}; }};
};

TEST(QuorixInstallOnLinux, WithoutAMachineNodeTheInstallIsRefusedInTheStatusOwnWords) {
  QuorixComponent component;  // PATH holds nothing but the sandbox's empty folder
  LoopbackServices services;
  CommandWorld world;
  const std::string unavailable = "当前系统或 CPU 暂无可用安装包";

  const json status = ok_value(world.call("quorix_status"));
  EXPECT_EQ(status["environment"]["supported"], false);
  EXPECT_EQ(status["environment"]["installStrategy"], "unavailable");
  EXPECT_EQ(status["environment"]["detail"], unavailable);

  EXPECT_EQ(world.call("quorix_install").answer, err_record("engine_error", "update engine error: " + unavailable));
  EXPECT_EQ(services.connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(component.sandbox().manager_data() / "quorix"));
  EXPECT_TRUE(component.calls().empty());
}

}  // namespace quorix_install_linux_test
