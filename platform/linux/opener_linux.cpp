// Opening through xdg-open (or a stand-in program), started with the target
// as its only argument. xdg-open normally hands the target to the desktop and
// ends at once, and its exit status tells whether the desktop took it. On a
// desktop without a launcher it runs the browser itself: a program still
// running after a short wait is taken to be the opened program, left running
// and reaped in the background.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/opener.h"
#include "platform/path_text.h"

extern char** environ;

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

constexpr auto launcher_wait = std::chrono::seconds(3);

std::string exit_text(const std::string& name, int status) {
  if (WIFEXITED(status)) return fmt::format("{} exited with status {}", name, WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("{} ended by signal {}", name, WTERMSIG(status));
  return fmt::format("{} ended with wait status {}", name, status);
}

std::expected<void, std::string> run_launcher(const fs::path& program, const std::string& target) {
  const std::string name = path_to_utf8(program.filename());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its standard output is not ours to share: the command driver answers on it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_text = program.string();
  std::string argument = target;
  char* argv[] = {program_text.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(fmt::format("{} could not be started: {}", name, std::strerror(spawned)));

  const auto deadline = std::chrono::steady_clock::now() + launcher_wait;
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return std::unexpected(exit_text(name, status));
    }
    if (waited < 0 && errno != EINTR) return {};  // reaped elsewhere: nothing left to learn
    if (std::chrono::steady_clock::now() >= deadline) {
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class ProgramOpener final : public Opener {
 public:
  explicit ProgramOpener(fs::path program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_url(std::string_view url) override {
    return run_launcher(program_, std::string(url));
  }
  std::expected<void, std::string> open_path(const fs::path& path) override {
    return run_launcher(program_, path.string());
  }

 private:
  fs::path program_;
};

}  // namespace

std::unique_ptr<Opener> program_opener(fs::path program) {
  return std::make_unique<ProgramOpener>(std::move(program));
}

std::unique_ptr<Opener> system_opener() { return program_opener("xdg-open"); }

}  // namespace tvq::platform
