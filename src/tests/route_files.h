#pragma once
// What the route save, sync, restore and editing tests share: the routing
// files captured byte for byte (with their ".bak" copies) so a test can
// say "nothing changed" or "this one changed" at each point of failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "records/routing_input_records.h"
#include "src/app/routing/quorix_paths.h"
#include "testing/sandbox.h"

namespace tvq::test {

// The contents of one file, or nothing when no file is there.
inline std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return testing::read_file(path);
}

inline std::filesystem::path bak_of(const std::filesystem::path& path) {
  return std::filesystem::path(path.native() + std::filesystem::path(".bak").native());
}

// The three files and their backups.
struct RoutingFiles {
  std::map<std::string, std::optional<std::string>> bytes;
  friend bool operator==(const RoutingFiles&, const RoutingFiles&) = default;
};

inline RoutingFiles routing_files(const app::routing::QuorixPaths& paths) {
  RoutingFiles files;
  for (const auto& [name, path] : {std::pair{"config.json", paths.component_config},
                                   std::pair{"config.toml", paths.codex_config},
                                   std::pair{"managed-state.json", paths.managed_state}}) {
    files.bytes[name] = file_bytes(path);
    files.bytes[std::string(name) + ".bak"] = file_bytes(bak_of(path));
  }
  return files;
}

inline void PrintTo(const RoutingFiles& files, std::ostream* out) {
  for (const auto& [name, bytes] : files.bytes) *out << "\n" << name << ": " << (bytes ? *bytes : "<none>");
}

// Two enabled routes, the first Codex's default.
inline records::QuorixConfigInput two_route_input(std::uint16_t port = 10100) {
  records::QuorixRouteInput a{.id = "a",
                              .label = "Relay A",
                              .adapter = "openai-responses",
                              .base_url = "https://a.example.com/v1/",
                              .api_key = " sk-a ",
                              .models = {"m2", "m1"},
                              .default_model = "m1",
                              .enabled = true};
  records::QuorixRouteInput b{.id = "b",
                              .label = "Relay B",
                              .adapter = "openai-responses",
                              .base_url = "http://127.0.0.1:8080",
                              .api_key = std::nullopt,
                              .models = {"x"},
                              .default_model = "x",
                              .enabled = true};
  return {.enabled = true, .port = port, .codex_provider_id = "quorix", .default_route = "a/m1", .routes = {a, b}};
}

}  // namespace tvq::test
