// The download tests' HTTPS server (testing/download_server.h) as a program
// of its own, for test programs that cannot host it: Windows builds run
// under Wine. Usage: tvq_download_server <ca-file> [<folder>]
// With a folder, its files are served under "/drop/" as well (tests put
// their own feeds and packages there). It writes the CA certificate's PEM to <ca-file> (which must not exist),
// then prints its origin as one line, and serves until it is signalled or
// its parent (the script) is gone, so a killed run leaves no server behind.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "testing/net/download_fixture_server.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signal) { stop_signal = signal; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: tvq_download_server <ca-file> [<folder>]\n";
    return 2;
  }
  std::unique_ptr<tvq::testing::DownloadFixtureServer> server;
  try {
    server = std::make_unique<tvq::testing::DownloadFixtureServer>(argc == 3 ? argv[2] : std::filesystem::path());
  } catch (const std::exception& error) {
    std::cerr << "tvq_download_server: " << error.what() << '\n';
    return 1;
  }
  {
    const std::filesystem::path ca_file = argv[1];
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(ca_file, ec))) {
      std::cerr << "tvq_download_server: " << ca_file << " already exists\n";
      return 1;
    }
    std::ofstream out(ca_file, std::ios::binary);
    out << server->ca_certificate_pem();
    if (!out.flush()) {
      std::cerr << "tvq_download_server: cannot write " << ca_file << '\n';
      return 1;
    }
  }
  std::signal(SIGTERM, note_signal);
  std::signal(SIGINT, note_signal);
  std::cout << server->origin() << std::endl;

  const pid_t parent = ::getppid();
  while (stop_signal == 0 && ::getppid() == parent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
