// Test helper: the online skin catalogue of the Skins screen's real-window
// test. It serves four catalogue sources on one loopback HTTPS server under a
// test CA (src/tests/catalog_server.h): the first source's index lists one
// installable skin (with a native block, so that it applies) whose package
// and preview it serves too. It writes the
// service-address override the program reads in automated runs into the
// folder given as its one argument and prints one JSON line
// {"addresses": file, "ca": the CA's PEM file, "id": the catalogue id}; the
// override names that CA as its "caFile", which the program's curl trusts.
// It ends with its input.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "platform/path_text.h"
#include "src/tests/catalog_server.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/file_system.h"
#include "testing/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* catalogue_id = "ver_0123456789abcdef0123";

void print(const json& line) {
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvq_skin_catalog_world FOLDER\n");
    return 2;
  }
  const fs::path folder = tvq::platform::path_from_utf8(argv[1]);
  fs::create_directories(folder);
  tvq::test::CatalogServer server;

  const std::string package = tvq::testing::make_zip(
      {{.name = "theme.json",
        .data = json{{"schemaVersion", 2},
                     {"id", "nebula"},
                     {"name", "Nebula"},
                     {"version", "2.0.0"},
                     {"codexTheme", tvq::test::applicable_native_block()}}
                    .dump()},
       {.name = "theme.css", .data = "body{color:#e6f1ff}"}});
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  server.serve("/s1/index.json",
               tvq::test::catalog_index({tvq::test::catalog_entry(
                   catalogue_id, {{"themeId", "nebula"},
                                  {"name", "Nebula"},
                                  {"description", "Violet clouds over the editor"},
                                  {"version", "2.0.0"},
                                  {"author", "lin"},
                                  {"category", "stars"},
                                  {"tags", {"space"}},
                                  {"colors", {{"background", "#0b1020"}, {"accent", "#8b5cf6"}}},
                                  {"preview", "previews/nebula.png"},
                                  {"pack", "packs/nebula.codexskin"},
                                  {"bytes", package.size()},
                                  {"rightsStatus", "redistributable"},
                                  {"sha256", tvq::common::sha256_hex(package).value()}})}));
  server.serve("/s1/packs/nebula.codexskin", package);
  server.serve("/s1/previews/nebula.png", png);

  const fs::path addresses = folder / "service-addresses.json";
  const fs::path ca = server.ca_file();
  json sources = json::array();
  for (int n = 1; n <= 4; ++n) sources.push_back(server.base(n));
  tvq::testing::write_file(addresses,
                           json{{"catalogSources", sources}, {"caFile", tvq::platform::path_to_utf8(ca)}}.dump());
  print({{"addresses", tvq::platform::path_to_utf8(addresses)},
         {"ca", tvq::platform::path_to_utf8(ca)},
         {"id", catalogue_id}});

  for (std::string line; std::getline(std::cin, line);) print({{"err", "no requests are known"}});
  return 0;
}
