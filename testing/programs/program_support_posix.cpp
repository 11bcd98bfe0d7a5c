/*
 * Lets a test program find its own file, start itself again and notice SIGTERM. Both start
 * functions spawn the file behind /proc/self/exe, pass its path as argv[0] with the caller's
 * arguments after it, and return the child's id without waiting for it. They end the program if
 * that fails: with 101 when the path cannot be read, with 102 when the spawn fails.
 */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "testing/programs/program_support.h"

extern char** environ;

// These programs are test scaffolding started thousands of times per run: a
// leak scan at each exit cost several times the tests' own work and says
// nothing about the product, whose binaries keep theirs.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tvq::testing::programs {

std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void binary_output() {}

std::filesystem::path own_path() {
  char self[PATH_MAX];
  // readlink adds no terminator, so the path is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) std::exit(101);
  return std::filesystem::path(std::string(self, static_cast<std::size_t>(length)));
}

// Copies stay in this program's process group, as any program's children do.
std::uint32_t start_copy(const std::vector<std::string>& args, bool share_output) {
  const std::string self = own_path().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only output and error are redirected; standard input is inherited either way.
  if (!share_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must therefore be complete before this loop
  // and stay unchanged until the spawn.
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) std::exit(102);
  return static_cast<std::uint32_t>(pid);
}

std::uint32_t start_service_copy(const std::vector<std::string>& args) {
  const std::string self = own_path().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session takes the copy out of this program's process group, so a signal sent to that
  // group does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) std::exit(102);
  return static_cast<std::uint32_t>(pid);
}

namespace {
// The handler only sets this flag, since little else is allowed inside a signal handler.
volatile std::sig_atomic_t polite_close_seen = 0;
extern "C" void note_polite_close(int) { polite_close_seen = 1; }
}  // namespace

void watch_polite_close() {
  struct sigaction action{};
  // SA_RESTART is not set, so a blocking call may return early with EINTR when SIGTERM arrives.
  action.sa_handler = note_polite_close;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool take_polite_close() {
  if (polite_close_seen == 0) return false;
  // Clearing the flag makes each close report once; several signals before a call count as one.
  polite_close_seen = 0;
  return true;
}

void open_desktop() {}

}  // namespace tvq::testing::programs
