// The localisation tunnel service over TLS as a program of its own, for the
// Wine run: the Windows tunnel (WinHTTP) is tested against it. Usage:
// tvq_i18n_tunnel_server <ca-file>
// It writes its CA certificate's PEM to <ca-file> (which must not exist),
// prints one line "<script>=<port> ..." naming a service for each script
// below, and serves until it is signalled or its parent (the script) is
// gone, so a killed run leaves no server behind.

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <thread>

#include "codex-win-engine/tests/posix/i18n_tls_fixture.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signal) { stop_signal = signal; }

using i18n_proxy_fixture::TunnelPlay;
using i18n_proxy_fixture::TunnelScript;

// Bursts of more than a tunnel's byte cap in the tests (1 MiB there).
const std::pair<const char*, TunnelPlay> plays[] = {
    {"ready_then_echo", {TunnelScript::ready_then_echo}},
    {"first_upper_ready", {TunnelScript::first_upper_ready}},
    {"first_ping", {TunnelScript::first_ping}},
    {"first_close", {TunnelScript::first_close}},
    {"end_at_once", {TunnelScript::end_at_once}},
    {"silence", {TunnelScript::silence}},
    {"text_after_ready", {TunnelScript::text_after_ready}},
    {"burst_after_ready", {TunnelScript::burst_after_ready, 2 * 1024 * 1024}},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tvq_i18n_tunnel_server <ca-file>\n";
    return 2;
  }
  std::list<i18n_tls_fixture::TlsTunnelService> services;
  std::string ports;
  try {
    // 127.0.0.1 is also a DNS name of the certificate: WinHTTP matches only those.
    const auto ca = tvq::testing::make_test_ca();
    const std::filesystem::path ca_file = argv[1];
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(ca_file, ec))) {
      std::cerr << "tvq_i18n_tunnel_server: " << ca_file << " already exists\n";
      return 1;
    }
    std::ofstream out(ca_file, std::ios::binary);
    out << ca.certificate_pem;
    if (!out.flush()) {
      std::cerr << "tvq_i18n_tunnel_server: cannot write " << ca_file << '\n';
      return 1;
    }
    for (const auto& [name, play] : plays) {
      const auto& service = services.emplace_back(play, ca.server);
      ports += (ports.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(service.port());
    }
  } catch (const std::exception& error) {
    std::cerr << "tvq_i18n_tunnel_server: " << error.what() << '\n';
    return 1;
  }
  std::signal(SIGTERM, note_signal);
  std::signal(SIGINT, note_signal);
  std::cout << ports << std::endl;
  const pid_t parent = ::getppid();
  while (stop_signal == 0 && ::getppid() == parent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
