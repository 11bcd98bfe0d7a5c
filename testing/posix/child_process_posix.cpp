/*
 * Runs programs for tests with posix_spawn. ChildProcess talks to one over two pipes, a line at a
 * time, and kills and reaps it at the end; run_with_files connects files instead and waits for the
 * exit code. In both, argv[0] must be a path, since posix_spawn does not search PATH.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "testing/child_process.h"

extern char** environ;

namespace tvq::testing {

struct ChildProcess::Parts {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : parts_(std::make_unique<Parts>()) {
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the child except for the copies that dup2 puts at 0
  // and 1. Otherwise the child would hold a write end of its own input and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&parts_->pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent gives up the child's ends next: while it held out[1], reading out[0] would not
  // report the end of the output after the child has gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  parts_->to_child = in[1];
  parts_->from_child = out[0];
  // The destructor does not run for a constructor that throws, so the remaining pipe ends are
  // closed here.
  if (rc != 0) {
    parts_->pid = -1;
    ::close(parts_->to_child);
    ::close(parts_->from_child);
    throw std::runtime_error("posix_spawn failed: " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  kill();
  if (parts_->to_child >= 0) ::close(parts_->to_child);
  if (parts_->from_child >= 0) ::close(parts_->from_child);
}

std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
  std::string line;
  while (true) {
    pollfd fd{parts_->from_child, POLLIN, 0};
    // The timeout starts anew for each byte, so a whole line may take longer than timeout_ms.
    const int ready = ::poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c;
    const ssize_t n = ::read(parts_->from_child, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') {
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    line += c;
  }
}

bool ChildProcess::write_line(const std::string& line) {
  // A child that ended must give false here, not end the test.
  static const bool pipe_signal_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;
  const std::string bytes = line + "\n";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A write may take only part of the bytes, hence the loop. With SIGPIPE ignored, a closed pipe
    // gives -1 here and so false.
    const ssize_t n = ::write(parts_->to_child, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::kill() {
  // This also guards the call below: a pid of 0 or -1 would make it signal a whole group or every
  // process it may reach.
  if (parts_->pid <= 0) return;
  ::kill(parts_->pid, SIGKILL);
  int status = 0;
  while (::waitpid(parts_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  parts_->pid = -1;
}

int run_with_files(const std::vector<std::string>& argv, const std::filesystem::path& input,
                   const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, as in a shell.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace tvq::testing
