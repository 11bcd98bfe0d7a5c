// Test helper: the outside services of the routing panel's real-window test.
// It runs the relay stand-in (src/tests/relay_stand_in.h, HTTPS on
// 127.0.0.1 under a test CA) sealing a payload of the three relay routes and
// an account with one subscription, writes the service-address override the
// program reads in automated runs into the folder given as its one argument,
// and prints one JSON line {"addresses": file, "relay": origin}.
//
// Then one JSON request per line on standard input, one JSON answer line on
// standard output ({"ok": value} or {"err": text}); it ends with its input:
//   {"do":"codes"}   the authorization codes the relay was sent, in order
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "src/tests/relay_stand_in.h"
#include "testing/file_system.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json payload() {
  json account = tvq::test::relay_account();
  account["subscriptions"] = json::array({{{"id", 41},
                                           {"group_name", "Pro 月卡"},
                                           {"status", "active"},
                                           {"expires_at", "2027-01-10"},
                                           {"days_remaining", 26},
                                           {"monthly_used_usd", 30.0},
                                           {"monthly_limit_usd", 120.0},
                                           {"monthly_remaining_usd", 90.0}}});
  return {{"providers",
           {tvq::test::relay_provider("openai", "zorv-gpt", "sk-relay-e2e-gpt"),
            tvq::test::relay_provider("anthropic", "zorv-claude", "sk-relay-e2e-claude"),
            tvq::test::relay_provider("grok", "zorv-grok", "sk-relay-e2e-grok")}},
          {"account", account}};
}

void print(const json& line) {
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvq_routing_world FOLDER\n");
    return 2;
  }
  const fs::path folder = tvq::platform::path_from_utf8(argv[1]);
  fs::create_directories(folder);
  tvq::test::RelayStandIn relay(folder);
  relay.payload(payload());
  const fs::path addresses = folder / "service-addresses.json";
  // The website is never reached: the stand-in browser only reads the
  // authorization address the program opens.
  tvq::testing::write_file(addresses, json{{"relayOrigin", relay.origin()},
                                           {"website", "https://zorv.example.com"},
                                           {"caFile", tvq::platform::path_to_utf8(relay.ca_file())}}
                                          .dump());
  print({{"addresses", tvq::platform::path_to_utf8(addresses)}, {"relay", relay.origin()}});

  for (std::string line; std::getline(std::cin, line);) {
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object() || request.value("do", "") != "codes") {
      print({{"err", "an unknown request"}});
      continue;
    }
    json codes = json::array();
    for (const auto& body : relay.bodies()) {
      if (body.is_object() && body.contains("authorization_code")) codes.push_back(body["authorization_code"]);
    }
    print({{"ok", codes}});
  }
  return 0;
}
