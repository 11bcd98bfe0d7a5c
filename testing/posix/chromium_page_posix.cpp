/*
 * Starts a headless Chromium on a page and waits until it has written its debugging port into the
 * profile folder. The constructor polls for that file and for an early exit, and throws if no port
 * comes in time. The browser leads a process group whose id is pid_; stop() signals that group to
 * end the helpers too, then removes the socket folder. A pid_ of -1 means that nothing is left to
 * stop.
 */
#include "testing/chromium_page.h"
#include "testing/chromium_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tvq::testing {
namespace {

// The first executable match wins. An empty entry, as in "/usr/bin::/bin", gives a bare relative
// name, so the current folder is searched there.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Chromium writes the port as the first line once it listens.
std::optional<std::uint16_t> active_port(const std::filesystem::path& profile) {
  std::ifstream file(profile / "DevToolsActivePort");
  std::string line;
  // A missing or still empty file means not yet, and the constructor asks again.
  if (!file || !std::getline(file, line) || line.empty()) return std::nullopt;
  try {
    const int port = std::stoi(line);
    if (port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A live (not zombie) member of the group. Zombies count as gone: in a
// container nobody may reap the helpers that Chromium leaves to init.
bool group_alive(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read, so a failure only skips the entry.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // "42 (a) b) S 1 40" leaves " S 1 40": state S, parent 1, group 40.
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    long process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> HeadlessChromium::missing_reason() {
  if (!find_on_path("chromium")) return "Debian's chromium is not installed (no `chromium` on PATH)";
  return std::nullopt;
}

HeadlessChromium::HeadlessChromium(const std::string& page_url, const std::filesystem::path& work_folder,
                                   int wait_seconds) {
  const auto program = find_on_path("chromium");
  if (!program) throw std::runtime_error(*missing_reason());
  const auto profile = work_folder / "chromium-profile";
  std::filesystem::create_directories(profile);
  // Kept before the start, because stop() needs it to remove the socket folder.
  profile_ = profile;
  std::vector<std::string> args = headless_chromium_command(*program, profile, page_url);
  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attributes);
  // Its own process group, so that stopping it reaches its helpers too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = ::posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    // A failed spawn leaves no usable process id in pid_.
    pid_ = -1;
    throw std::runtime_error("cannot start chromium");
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto port = active_port(profile)) {
      port_ = *port;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The browser is reaped by now, but its helpers may still run in the group, whose id stays
      // valid while it has members.
      const pid_t group = pid_;
      pid_ = -1;
      ::kill(-group, SIGKILL);
      remove_chromium_socket_folder(profile);
      throw std::runtime_error("chromium ended before it opened its debugging port");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A constructor that throws runs no destructor, so the browser is stopped here.
  stop();
  throw std::runtime_error("chromium did not open its debugging port in time");
}

HeadlessChromium::~HeadlessChromium() { stop(); }

void HeadlessChromium::stop() {
  if (pid_ < 0) return;
  const pid_t group = pid_;
  // Cleared first, so that a second call does nothing.
  pid_ = -1;
  ::kill(-group, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool reaped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!reaped && ::waitpid(group, nullptr, WNOHANG) == group) reaped = true;
    // Both are needed: a leader that has ended but is not reaped is a zombie, which group_alive
    // counts as gone.
    if (reaped && !group_alive(group)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!reaped || group_alive(group)) {
    ::kill(-group, SIGKILL);
    if (!reaped) ::waitpid(group, nullptr, 0);
    // At most 250 times 20 ms, about 5 s, so a helper that does not go away cannot hang the test.
    for (int i = 0; i < 250 && group_alive(group); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  remove_chromium_socket_folder(profile_);
}

}  // namespace tvq::testing
