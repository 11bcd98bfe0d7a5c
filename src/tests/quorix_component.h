#pragma once
// A sandbox for the routing component's tests: PATH holds only its own
// "bin" folder (no Node of the machine answers), the stand-in component
// (testing/programs/stand_in_quorix.cpp) logs to "quorix-state", and the
// service it starts is stopped by the process id it records.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "records/routing_state_records.h"
#include "src/app/core/host.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_service.h"
#include "platform/path_text.h"
#include "platform/process_table.h"
#include "src/tests/patient_routing.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::test {

// Routing switched on at the default port with the provider id "quorix" and
// these routes; tests change whatever else they need.
inline records::ManagedState routing_on_state(std::vector<std::string> managed_ids = {}) {
  records::ManagedState state;
  state.enabled = true;
  state.port = 10100;
  state.codex_provider_id = "quorix";
  state.managed_provider_ids = std::move(managed_ids);
  return state;
}

// A program of the machine itself (Node, npm, tar) in the usual system
// folders, since a test's PATH holds only its own folder.
inline std::optional<std::filesystem::path> machine_program(const char* name) {
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(folder) / name, ec)) {
      return std::filesystem::path(folder) / name;
    }
  }
  return std::nullopt;
}

// The stand-in npm (place_node_and_npm) is a POSIX shell script that a
// Windows test program cannot start: the package manager's road runs natively.
#define TVQ_SKIP_WITHOUT_POSIX_NPM()                                              \
  if (::tvq::app::running_platform() == ::tvq::app::Platform::Windows)          \
  GTEST_SKIP() << "the stand-in npm is a POSIX shell script (native runs only)"

class QuorixComponent {
 public:
  QuorixComponent() {
    std::filesystem::create_directories(bin());
    sandbox_.set_env("PATH", text(bin()));
    sandbox_.set_env("TVQ_QUORIX_STATE", text(state()));
    sandbox_.set_env("NVM_HOME", std::nullopt);
    sandbox_.set_env("ProgramFiles", std::nullopt);
  }
  ~QuorixComponent() { stop_service(); }
  QuorixComponent(const QuorixComponent&) = delete;
  QuorixComponent& operator=(const QuorixComponent&) = delete;

  static bool on_windows() { return app::running_platform() == app::Platform::Windows; }
  static std::string text(const std::filesystem::path& path) {
    return platform::path_to_utf8(path.lexically_normal());
  }

  testing::Sandbox& sandbox() { return sandbox_; }
  std::filesystem::path bin() const { return sandbox_.root() / "bin"; }
  std::filesystem::path state() const { return sandbox_.root() / "quorix-state"; }

  // The stand-in copied to `path` (a Node or a shim program).
  static std::filesystem::path place_program(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(testing::stand_in_quorix_program(), path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // A machine-wide shim in `bin`: "qxr" itself, or on Windows "qxr.cmd"
  // handing its arguments to the stand-in copied into `scratch`.
  static std::filesystem::path place_shim_in(const std::filesystem::path& bin, const std::filesystem::path& scratch) {
    if (!on_windows()) return place_program(bin / "qxr");
    const std::filesystem::path program = place_program(scratch / "shim target" / "stand-in.exe");
    const std::filesystem::path shim = bin / "qxr.cmd";
    testing::write_file(shim, "@\"" + text(program) + "\" %*\r\n");
    return shim;
  }
  std::filesystem::path place_shim() const { return place_shim_in(bin(), sandbox_.root()); }

  // The component in the private package prefix.
  std::filesystem::path place_private_entry() const {
    const std::filesystem::path entry = sandbox_.manager_data() / "quorix" / "runtime" / "2.22.0" / "node_modules" /
                                        "@pelmor08" / "quorix" / "bin" / "qxr.mjs";
    testing::write_file(entry, "// entry");
    return entry;
  }

  std::filesystem::path node_name() const { return on_windows() ? "node.exe" : "node"; }

  void script(const nlohmann::json& answers) const {
    std::filesystem::create_directories(state());
    testing::write_file(state() / "script.json", answers.dump());
  }

  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(testing::read_file(state() / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // How many runs had `subcommand` as their first argument (after an entry
  // script).
  std::size_t runs_of(std::string_view subcommand) const {
    std::size_t count = 0;
    for (const auto& call : calls()) {
      std::vector<std::string> args = call["args"].get<std::vector<std::string>>();
      if (!args.empty() && args.front().ends_with(".mjs")) args.erase(args.begin());
      if (!args.empty() && args.front() == subcommand) ++count;
    }
    return count;
  }

  app::routing::QuorixPaths paths() const {
    auto paths = app::routing::quorix_paths();
    EXPECT_TRUE(paths) << (paths ? std::string() : paths.error());
    return paths.value_or(app::routing::QuorixPaths{});
  }

  // A loopback port nothing listens on at the moment.
  static std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }

  // The stand-in as a machine Node, and an npm (a POSIX script) that
  // installs it into the prefix it is given: the Linux road of an install,
  // which has no ready-made package.
  void place_node_and_npm() const {
    place_program(bin() / "node");
    const std::filesystem::path npm = bin() / "npm";
    // PATH holds only the sandbox's own folder.
    const std::string mkdir = text(machine_program("mkdir").value_or("/bin/mkdir"));
    testing::write_file(npm,
                        "#!/bin/sh\n"
                        "if [ \"$1\" = --version ]; then echo 10.9.3; exit 0; fi\n"
                        "prefix=\"$3\"\n" +
                            mkdir + " -p \"$prefix/node_modules/@pelmor08/quorix/bin\" &&\n"
                        "echo '// entry' > \"$prefix/node_modules/@pelmor08/quorix/bin/qxr.mjs\"\n");
    std::filesystem::permissions(npm, std::filesystem::perms::owner_all);
  }

  // Ends the service the stand-in started, by the process id it recorded.
  void stop_service() const {
    const auto pid_file = state() / "service.pid";
    std::error_code ec;
    if (!std::filesystem::exists(pid_file, ec)) return;
    const auto pid = static_cast<std::uint32_t>(std::stoul("0" + testing::read_file(pid_file)));
    if (pid != 0) {
      if (auto process = platform::OpenedProcess::open(pid, true)) (void)process->terminate(1);
    }
    std::filesystem::remove(pid_file, ec);
  }

 private:
  testing::Sandbox sandbox_;
};

}  // namespace tvq::test
