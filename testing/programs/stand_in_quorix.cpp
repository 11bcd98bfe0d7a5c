// A stand-in for the routing component's command-line program, for tests
// of the manager and never installed. It runs as a shim ("qxr", or behind
// "qxr.cmd" on Windows) or behind a Node: a first argument ending in ".mjs"
// is taken as the entry script and skipped.
//
// Its state folder is TVQ_QUORIX_STATE, else "quorix-state" beside the
// program. There:
//   calls.jsonl   one line per start: {"args": [...], "env": {NAME: value or
//                 null}} for the variables listed in `logged_variables`
//   script.json   optional; {"<subcommand>": {"delay_ms": N, "stdout": text,
//                 "stdout_hex": bytes, "stdout_bytes": N, "stderr": text,
//                 "stderr_hex": bytes, "stderr_bytes": N, "exit": code}}. The subcommand is the first argument
//                 ("--version", "health", "service", ...). With "exit" the
//                 answer replaces the subcommand's work; without it, the
//                 delay comes first and the work follows. With "hold": NAME
//                 it first writes NAME.held and waits (at most two minutes)
//                 until a file NAME appears, both in the state folder: a
//                 component that answers only when the test lets it. With
//                 "runs": [N, ...] the answer is only for those runs of the
//                 subcommand (counted from 1 in calls.jsonl); the others do
//                 the work: a component that fails once in a while.
//   candidate.json  the last configuration "config validate" was given
//   service.pid   the process id of the running service
// Copied as "node" or "node.exe", "--version" answers "v22.19.0" (script
// key "node:--version"). "__stop PORT" ends a service the tests started.
//
// What it does on its own:
//   --version                   prints "quorix 2.22.0"
//   health --json               asks the service at config.json's port and
//                               prints {"ok": true|false, "port": N}
//   service                     starts the service (127.0.0.1, config.json's
//                               port) as a process of its own and returns
//                               once it listens; it answers every request
//                               with 200 and a small JSON body, and ends on
//                               "GET /quit"
//   sync                        writes quorix-catalog.json in the Codex home:
//                               one slug "<id>/<model>" per model of every
//                               provider not disabled (its customModels, or
//                               its defaultModel when it has none)
//   config validate FILE        accepts a JSON object whose "providers", if
//                               present, is an object; else fails
//   access test KEY --protocol responses --json
//                               succeeds when KEY's route is a provider not
//                               disabled
// config.json is "<home>/.quorix/config.json"; the Codex home is CODEX_HOME
// when absolute, else "<home>/.codex".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/process_info.h"
#include "testing/programs/program_support.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using nlohmann::json;

constexpr const char* logged_variables[] = {"CODEX_HOME", "HOME",       "USERPROFILE", "HTTP_PROXY",
                                            "HTTPS_PROXY", "NO_PROXY",  "TVQ_QUORIX_MARK"};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void append_line(const fs::path& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << '\n';
}

fs::path state_folder() {
  if (auto value = tvq::platform::env_var("TVQ_QUORIX_STATE"); value && !value->empty()) {
    return tvq::platform::path_from_utf8(*value);
  }
  return tvq::testing::programs::own_path().parent_path() / "quorix-state";
}

fs::path home() {
  auto found = tvq::platform::home_folder();
  if (!found) std::exit(104);
  return *found;
}

fs::path config_path() { return home() / ".quorix" / "config.json"; }

fs::path codex_home() {
  if (auto value = tvq::platform::env_var("CODEX_HOME"); value && !value->empty()) {
    fs::path path = tvq::platform::path_from_utf8(*value);
    if (path.is_absolute()) return path;
  }
  return home() / ".codex";
}

json read_json(const fs::path& path) {
  return json::parse(read_all(path), nullptr, false);
}

// Bytes a JSON text cannot hold (not UTF-8), written as hexadecimal.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

int fail(const std::string& complaint, int code = 1) {
  std::fprintf(stderr, "%s\n", complaint.c_str());
  return code;
}

void write_bytes(std::FILE* stream, std::uint64_t count) {
  const std::string block(64 * 1024, 'x');
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
    std::fwrite(block.data(), 1, n, stream);
    count -= n;
  }
}

std::optional<int> config_port() {
  const json config = read_json(config_path());
  if (!config.is_object() || !config.contains("port") || !config["port"].is_number_unsigned()) return std::nullopt;
  const auto port = config["port"].get<unsigned>();
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

// One request to the service; its status line's code, or nothing.
std::optional<int> ask_service(int port, const std::string& target) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return std::nullopt;
    return std::atoi(answer.substr(9, 3).c_str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int serve(int port, const fs::path& state) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // A service started again on its port right after the last one ended
  // must not trip over that one's closed connections; on Windows the same
  // option would let it take a port another program holds.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(16, ec);
  if (ec) {
    write_all(state / "service.failed", "port " + std::to_string(port) + " unavailable: " + ec.message());
    return 3;
  }
  write_all(state / "service.pid", std::to_string(tvq::platform::current_process_id()));
  for (;;) {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::string request;
    asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    const bool quit = request.rfind("GET /quit ", 0) == 0;
    const std::string body = R"({"ok":true,"service":"stand-in"})";
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::write(socket, asio::buffer(answer), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (quit) {
      fs::remove(state / "service.pid", ec);
      return 0;
    }
  }
}

int start_service(const fs::path& state) {
  const auto port = config_port();
  if (!port) return fail("config.json names no port");
  std::error_code ec;
  fs::remove(state / "service.pid", ec);
  fs::remove(state / "service.failed", ec);
  tvq::testing::programs::start_service_copy({"__serve", std::to_string(*port), tvq::platform::path_to_utf8(state)});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (fs::exists(state / "service.failed")) return fail(read_all(state / "service.failed"));
    if (fs::exists(state / "service.pid") && ask_service(*port, "/health") == 200) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail("the service did not start");
}

int health() {
  const auto port = config_port();
  json answer = {{"ok", false}, {"port", port ? json(*port) : json(nullptr)}};
  if (port && ask_service(*port, "/health") == 200) answer["ok"] = true;
  std::printf("%s\n", answer.dump().c_str());
  return 0;
}

// Providers not disabled, with their models.
std::vector<std::pair<std::string, std::vector<std::string>>> enabled_routes(const json& config) {
  std::vector<std::pair<std::string, std::vector<std::string>>> routes;
  if (!config.is_object() || !config.contains("providers") || !config["providers"].is_object()) return routes;
  for (const auto& [id, provider] : config["providers"].items()) {
    if (!provider.is_object() || provider.value("disabled", false)) continue;
    std::vector<std::string> models;
    if (config.contains("customModels") && config["customModels"].is_array()) {
      for (const auto& entry : config["customModels"]) {
        if (entry.is_object() && entry.value("provider", "") == id && entry.contains("modelId") &&
            entry["modelId"].is_string()) {
          models.push_back(entry["modelId"].get<std::string>());
        }
      }
    }
    if (models.empty() && provider.contains("defaultModel") && provider["defaultModel"].is_string()) {
      models.push_back(provider["defaultModel"].get<std::string>());
    }
    routes.emplace_back(id, std::move(models));
  }
  return routes;
}

int write_catalogue() {
  const json config = read_json(config_path());
  if (!config.is_object()) return fail("cannot read config.json");
  json models = json::array();
  for (const auto& [id, names] : enabled_routes(config)) {
    for (const auto& name : names) models.push_back({{"slug", id + "/" + name}, {"displayName", name}});
  }
  std::error_code ec;
  fs::create_directories(codex_home(), ec);
  write_all(codex_home() / "quorix-catalog.json", json{{"models", models}}.dump(2));
  return 0;
}

int validate(const std::vector<std::string>& args, const fs::path& state) {
  if (args.size() < 3 || args[1] != "validate") return fail("usage: config validate FILE", 2);
  const std::string text = read_all(tvq::platform::path_from_utf8(args[2]));
  write_all(state / "candidate.json", text);
  const json value = json::parse(text, nullptr, false);
  if (!value.is_object()) return fail("config invalid: not a JSON object");
  if (value.contains("providers") && !value["providers"].is_object()) return fail("config invalid: providers");
  return 0;
}

int access_test(const std::vector<std::string>& args) {
  if (args.size() < 6 || args[1] != "test" || args[3] != "--protocol" || args[4] != "responses" ||
      args[5] != "--json") {
    return fail("usage: access test KEY --protocol responses --json", 2);
  }
  const std::string& key = args[2];
  const std::string route = key.substr(0, key.find('/'));
  for (const auto& [id, models] : enabled_routes(read_json(config_path()))) {
    if (id == route) {
      std::printf("{\"ok\":true}\n");
      return 0;
    }
  }
  return fail("route " + route + " does not answer");
}

void hold(const fs::path& state, const std::string& name) {
  write_all(state / (name + ".held"), "");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code ec;
  while (!fs::exists(state / name, ec) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether this run takes the scripted answer: every run, or only the runs
// "runs" lists, counted over every copy that shares the state folder. This
// run is the last line of calls.jsonl already.
bool scripted_run(const json& answer, const fs::path& state, const std::string& subcommand) {
  if (!answer.contains("runs")) return true;
  std::size_t run = 0;
  std::istringstream lines(read_all(state / "calls.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    const json call = json::parse(line, nullptr, false);
    if (!call.is_object() || !call.contains("args") || !call["args"].is_array()) continue;
    std::vector<std::string> args;
    for (const auto& arg : call["args"]) args.push_back(arg.is_string() ? arg.get<std::string>() : std::string());
    if (!args.empty() && args[0].size() > 4 && args[0].ends_with(".mjs")) args.erase(args.begin());
    if (!args.empty() && args[0] == subcommand) ++run;
  }
  for (const auto& listed : answer["runs"]) {
    if (listed.is_number_unsigned() && listed.get<std::size_t>() == run) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tvq::testing::programs::binary_output();
  std::vector<std::string> args = tvq::testing::programs::arguments(argc, argv);
  if (args.size() == 3 && args[0] == "__serve") {
    return serve(std::atoi(args[1].c_str()), tvq::platform::path_from_utf8(args[2]));
  }
  // Ends a service the tests started: "__stop PORT".
  if (args.size() == 2 && args[0] == "__stop") return ask_service(std::atoi(args[1].c_str()), "/quit") == 200 ? 0 : 1;
  const fs::path state = state_folder();
  std::error_code ec;
  fs::create_directories(state, ec);

  json logged_env = json::object();
  for (const char* name : logged_variables) {
    const auto value = tvq::platform::env_var(name);
    logged_env[name] = value ? json(*value) : json(nullptr);
  }
  append_line(state / "calls.jsonl", json{{"args", args}, {"env", logged_env}}.dump());

  if (!args.empty() && args[0].size() > 4 && args[0].ends_with(".mjs")) args.erase(args.begin());
  const std::string subcommand = args.empty() ? std::string() : args[0];
  // Copied as "node" (or "node.exe") and asked for its version, it answers
  // as a Node runtime would.
  const bool as_node = tvq::testing::programs::own_path().stem() == "node";
  const std::string key = as_node && subcommand == "--version" ? "node:--version" : subcommand;

  const json script = read_json(state / "script.json");
  if (script.is_object() && script.contains(key) && script[key].is_object() && scripted_run(script[key], state, subcommand)) {
    const json& answer = script[key];
    if (answer.contains("hold") && answer["hold"].is_string()) hold(state, answer["hold"].get<std::string>());
    std::this_thread::sleep_for(std::chrono::milliseconds(answer.value("delay_ms", 0)));
    if (answer.contains("exit")) {
      std::fputs(answer.value("stdout", "").c_str(), stdout);
      std::fputs(from_hex(answer.value("stdout_hex", "")).c_str(), stdout);
      write_bytes(stdout, answer.value("stdout_bytes", 0u));
      std::fflush(stdout);
      std::fputs(answer.value("stderr", "").c_str(), stderr);
      std::fputs(from_hex(answer.value("stderr_hex", "")).c_str(), stderr);
      write_bytes(stderr, answer.value("stderr_bytes", 0u));
      std::fflush(stderr);
      return answer["exit"].get<int>();
    }
  }

  if (subcommand == "--version") {
    std::printf(as_node ? "v22.19.0\n" : "quorix 2.22.0\n");
    return 0;
  }
  if (subcommand == "health") return health();
  if (subcommand == "service") return start_service(state);
  if (subcommand == "sync") return write_catalogue();
  if (subcommand == "config") return validate(args, state);
  if (subcommand == "access") return access_test(args);
  return fail("unknown command: " + subcommand, 2);
}
