// The services' addresses: the build's values, a test run's override file
// and the command driver that reads one.

#include "src/app/core/service_addresses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "testing/child_process.h"
#include "testing/sandbox.h"

namespace service_addresses_test {

namespace fs = std::filesystem;
using tvq::testing::write_file;

TEST(ServiceAddresses, TheBuildsValuesAreHttpsOriginsWithoutAnAuthority) {
  const auto built_in = tvq::app::built_in_service_addresses();
  for (const std::string& origin : {built_in.component_index_host, built_in.component_raw_host, built_in.node_dist_host,
                                    built_in.relay_origin, built_in.website}) {
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
    // An origin: each service adds its own fixed paths.
    EXPECT_EQ(origin.find('/', std::string_view("https://").size()), std::string::npos) << origin;
  }
  EXPECT_FALSE(built_in.extra_ca_file);
  // The catalogue's sources: the configured hosts under their fixed paths.
  ASSERT_EQ(built_in.skin_catalog_sources.size(), 4u);
  EXPECT_TRUE(built_in.skin_catalog_sources[0].ends_with("/codex-skins/sorvane/v1"));
  EXPECT_TRUE(built_in.skin_catalog_sources[1].ends_with("/skins"));
  EXPECT_TRUE(built_in.skin_catalog_sources[2].ends_with("/skins/sorvane"));
  for (const std::string& base : built_in.skin_catalog_sources) {
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_FALSE(base.ends_with("/")) << base;
  }
  EXPECT_EQ(tvq::app::service_addresses(), built_in);
}

TEST(ServiceAddresses, AnOverrideFileReplacesOnlyWhatItNames) {
  tvq::testing::Sandbox sandbox;
  const fs::path file = sandbox.root() / "addresses.json";
  write_file(file, R"({"componentIndexHost":"https://127.0.0.1:9","nodeDistHost":"https://127.0.0.1:10",)"
                   R"("caFile":"/ca dir/ca.pem"})");
  const auto read = tvq::app::read_service_addresses_override(file);
  ASSERT_TRUE(read) << read.error();
  auto expected = tvq::app::built_in_service_addresses();
  expected.component_index_host = "https://127.0.0.1:9";
  expected.node_dist_host = "https://127.0.0.1:10";
  expected.extra_ca_file = tvq::platform::path_from_utf8("/ca dir/ca.pem");
  EXPECT_EQ(*read, expected);

  write_file(file, R"({"website":"https://a","website":"https://b"})");
  EXPECT_FALSE(tvq::app::read_service_addresses_override(file));
  write_file(file, R"({"catalogSources":["https://127.0.0.1:9/a","https://127.0.0.1:9/b"]})");
  ASSERT_TRUE(tvq::app::read_service_addresses_override(file));
  EXPECT_EQ(tvq::app::read_service_addresses_override(file)->skin_catalog_sources,
            (std::vector<std::string>{"https://127.0.0.1:9/a", "https://127.0.0.1:9/b"}));
  for (const char* refused : {R"({"catalogSources":["http://127.0.0.1:9/a"]})", R"({"catalogSources":["https://a/"]})",
                              R"({"catalogSources":"https://a"})"}) {
    write_file(file, refused);
    EXPECT_FALSE(tvq::app::read_service_addresses_override(file)) << refused;
  }
  // The loopback ports: the routing service's fixed 10100 and the
  // localisation proxy's fixed 19443, unless the run moves them.
  EXPECT_EQ(tvq::app::built_in_service_addresses().routing_service_port, 10100);
  EXPECT_EQ(tvq::app::built_in_service_addresses().i18n_proxy_port, 19443);
  using Port = std::uint16_t tvq::app::ServiceAddresses::*;
  for (const auto& [key, member] : {std::pair<std::string, Port>{"routingServicePort", &tvq::app::ServiceAddresses::routing_service_port},
                                    std::pair<std::string, Port>{"i18nProxyPort", &tvq::app::ServiceAddresses::i18n_proxy_port}}) {
    SCOPED_TRACE(key);
    write_file(file, "{\"" + key + "\":45012}");
    const auto read = tvq::app::read_service_addresses_override(file);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read).*member, 45012);
    // The other port keeps the build's value.
    const Port other = member == &tvq::app::ServiceAddresses::routing_service_port
                           ? &tvq::app::ServiceAddresses::i18n_proxy_port
                           : &tvq::app::ServiceAddresses::routing_service_port;
    EXPECT_EQ((*read).*other, tvq::app::built_in_service_addresses().*other);
    for (const std::string value : {"0", "65536", "\"45012\"", "-1"}) {
      write_file(file, "{\"" + key + "\":" + value + "}");
      EXPECT_FALSE(tvq::app::read_service_addresses_override(file)) << value;
    }
  }
  write_file(file, R"({"website":7})");
  EXPECT_FALSE(tvq::app::read_service_addresses_override(file));
  EXPECT_FALSE(tvq::app::read_service_addresses_override(sandbox.root() / "missing.json"));
  EXPECT_FALSE(tvq::app::read_service_addresses_override(sandbox.root()));
}

TEST(ServiceAddresses, TheDriverRefusesAnOverrideItCannotRead) {
  tvq::testing::Sandbox sandbox;
  const fs::path in = sandbox.root() / "in.jsonl";
  const fs::path out = sandbox.root() / "out.jsonl";
  write_file(in, "");
  const fs::path file = sandbox.root() / "addresses.json";
  sandbox.set_env(std::string(tvq::app::service_addresses_override_env), tvq::platform::path_to_utf8(file));
  write_file(file, "{broken");
  EXPECT_EQ(tvq::testing::run_with_files({TVQ_COMMAND_DRIVER}, in, out), 2);
  write_file(file, R"({"componentIndexHost":"https://127.0.0.1:9"})");
  EXPECT_EQ(tvq::testing::run_with_files({TVQ_COMMAND_DRIVER}, in, out), 0);
}

}  // namespace service_addresses_test
