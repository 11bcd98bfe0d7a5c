// Test helper: the manager's update feed on 127.0.0.1, for the real-window
// tests. Serves the files of the folder named by its argument, signs them
// with a throwaway key made at start, and says "origin <address>" and
// "key <public key setting>" before it serves; it stops when its input ends.
//
//   GET /manager/latest.json   the folder's latest.json, read afresh each time
//   GET /files/<name>          a file of the folder
//   GET /sign/<name>           Base64 of the minisign signature file of it
//   GET /requests              the targets asked for so far (not /sign or
//                              /requests), one a line
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/tests/minisign_signer.h"
#include "testing/loopback_http_server.h"

namespace {

using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One bulk copy: the package the tests sign is the sanitizer-built program
  // (~200 MB), which a character-by-character read in this unoptimised build
  // takes over a minute to get through on a loaded machine.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Names of files right in the folder only.
std::optional<std::filesystem::path> file_in(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos) return std::nullopt;
  return folder / std::string(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: manager_feed_server <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const tvq::testing::MinisignSigner signer;
  std::mutex mutex;
  std::vector<std::string> asked;

  const auto file_reply = [](const std::optional<std::filesystem::path>& path) {
    auto bytes = path ? read_file(*path) : std::nullopt;
    return bytes ? HttpReply{200, std::move(*bytes)} : HttpReply{404, ""};
  };

  tvq::testing::LoopbackHttpServer server([&](const HttpRequest& request) -> HttpReply {
    const std::string_view target = request.target;
    if (target == "/requests") {
      std::lock_guard lock(mutex);
      std::string text;
      for (const auto& line : asked) text += line + "\n";
      return {200, text};
    }
    if (target.starts_with("/sign/")) {
      const auto path = file_in(folder, target.substr(6));
      auto bytes = path ? read_file(*path) : std::nullopt;
      if (!bytes) return {404, ""};
      return {200, tvq::testing::base64(signer.sign(*bytes))};
    }
    {
      std::lock_guard lock(mutex);
      asked.emplace_back(target);
    }
    if (target == "/manager/latest.json") return file_reply(folder / "latest.json");
    if (target.starts_with("/files/")) return file_reply(file_in(folder, target.substr(7)));
    return {404, ""};
  });

  std::cout << "origin " << server.origin() << "\n" << "key " << signer.public_key_config() << std::endl;
  while (std::getchar() != EOF) {
  }
  return 0;
}
