#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/path_text.h"
#include "platform/process.h"

extern char** environ;

namespace tvq::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Past its slot a pump still takes what is already buffered, up to this many
// reads, so a child that ended is read to its end without a writer that never
// stops holding the caller.
constexpr int drain_reads_after_slot = 64;
constexpr std::size_t read_chunk = 64 * 1024;

std::string os_text(int error) { return std::system_category().message(error); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const ProcessCommand& command) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  for (const auto& [name, value] : command.env) {
    const std::string prefix = name + "=";
    std::erase_if(out, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) out.push_back(prefix + *value);
  }
  return out;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Writes everything with SIGPIPE held back for this thread, so a child that
// closed its input yields EPIPE instead of ending our process; a SIGPIPE
// raised here is taken off the queue again.
std::expected<void, std::string> write_all_quietly(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (error == EPIPE && !pending_before) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return std::unexpected(os_text(error));
  return {};
}

void reap_pid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct Child::Parts {
  pid_t pid = -1;
  std::array<int, 2> pipes{-1, -1};  // stdout, stderr
  int input = -1;                     // our end of a piped stdin
  std::array<std::string, 2> captured;
  std::optional<ExitStatus> ended;
  bool reaped = false;
  bool detached = false;

  ~Parts() {
    for (int& fd : pipes) close_fd(fd);
    close_fd(input);
  }

  bool any_pipe_open() const { return pipes[0] >= 0 || pipes[1] >= 0; }

  std::expected<std::optional<ExitStatus>, std::string> check_exit() {
    if (ended || reaped) return ended;
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
      if (errno != EINTR) return std::unexpected(os_text(errno));
    }
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) {
      ended = ExitStatus{info.si_status, std::nullopt};
    } else {
      ended = ExitStatus{std::nullopt, info.si_status};
    }
    return ended;
  }

  // One read from a pipe that poll found ready; the pipe closes at its end.
  void read_from(std::size_t which) {
    char buffer[read_chunk];
    ssize_t got;
    do {
      got = ::read(pipes[which], buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      close_fd(pipes[which]);
      return;
    }
    captured[which].append(buffer, static_cast<std::size_t>(got));
  }

  // Polls the open pipes for up to `wait_ms`; false when nothing was ready.
  bool poll_once(int wait_ms) {
    std::array<pollfd, 2> fds{};
    std::array<std::size_t, 2> which{};
    nfds_t count = 0;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i] < 0) continue;
      fds[count] = pollfd{pipes[i], POLLIN, 0};
      which[count++] = i;
    }
    const int ready = ::poll(fds.data(), count, wait_ms);
    if (ready <= 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) read_from(which[i]);
    }
    return true;
  }
};

Child::Child(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child previous(std::move(*this));
    parts_ = std::move(other.parts_);
  }
  return *this;
}

Child::~Child() {
  if (!parts_ || parts_->reaped) return;
  if (parts_->detached) {
    // Nobody waits for it any more: reap it when it ends, so no zombie stays.
    std::thread([pid = parts_->pid] { reap_pid(pid); }).detach();
    parts_->reaped = true;
    return;
  }
  kill_tree();
  reap();
}

std::expected<Child, std::string> Child::start(const ProcessCommand& command) {
  const auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (holds_nul(command.program.native()) || std::ranges::any_of(command.args, holds_nul)) {
    return std::unexpected("an argument cannot hold a NUL character");
  }
  if (command.verbatim_arguments) return std::unexpected("a verbatim command line is for Windows only");
  auto parts = std::make_unique<Parts>();
  parts->detached = command.detached;
  SpawnSetup setup;
  int child_input = -1;
  if (command.input == ProcessCommand::Input::pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_text(errno));
    child_input = ends[0];
    parts->input = ends[1];
    posix_spawn_file_actions_adddup2(&setup.actions, child_input, 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  std::array<int, 2> child_ends{-1, -1};
  if (command.output == ProcessCommand::Output::capture) {
    for (std::size_t i = 0; i < 2; ++i) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int& fd : child_ends) close_fd(fd);
        close_fd(child_input);
        return std::unexpected(os_text(error));
      }
      parts->pipes[i] = ends[0];
      child_ends[i] = ends[1];
      posix_spawn_file_actions_adddup2(&setup.actions, ends[1], static_cast<int>(i) + 1);
    }
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Every descriptor of ours is close-on-exec already; this also covers one
  // a library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  const std::string working_dir = command.working_dir ? path_to_utf8(*command.working_dir) : std::string();
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());

  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string program = path_to_utf8(command.program);
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(command);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const bool search = program.find('/') == std::string::npos;
  const int spawned = search ? ::posix_spawnp(&parts->pid, program.c_str(), &setup.actions, &setup.attributes,
                                              argv.data(), envp.data())
                             : ::posix_spawn(&parts->pid, program.c_str(), &setup.actions, &setup.attributes,
                                             argv.data(), envp.data());
  for (int& fd : child_ends) close_fd(fd);
  close_fd(child_input);
  if (spawned != 0) {
    parts->reaped = true;
    return std::unexpected(os_text(spawned));
  }
  return Child(std::move(parts));
}

std::uint32_t Child::id() const { return static_cast<std::uint32_t>(parts_->pid); }

bool Child::has_input() const { return parts_->input >= 0; }

std::expected<void, std::string> Child::write_input(std::string_view bytes) {
  if (parts_->input < 0) return std::unexpected("the process has no open standard input");
  return write_all_quietly(parts_->input, bytes);
}

void Child::close_input() { close_fd(parts_->input); }

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() { return parts_->check_exit(); }

void Child::pump_output(std::chrono::milliseconds slot) {
  const auto deadline = Clock::now() + slot;
  while (parts_->any_pipe_open()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    parts_->poll_once(static_cast<int>(left.count()));
  }
  for (int reads = 0; reads < drain_reads_after_slot && parts_->any_pipe_open(); ++reads) {
    if (!parts_->poll_once(0)) break;
  }
  if (parts_->any_pipe_open()) return;
  // Nothing left to read: watch for the end in short steps instead.
  while (Clock::now() < deadline) {
    auto ended = parts_->check_exit();
    if (!ended || *ended) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - Clock::now()));
  }
}

bool Child::output_closed() const { return !parts_->any_pipe_open(); }
std::string Child::take_stdout() { return std::exchange(parts_->captured[0], {}); }
std::string Child::take_stderr() { return std::exchange(parts_->captured[1], {}); }

void Child::kill_tree() {
  if (parts_->reaped) return;
  // The group keeps the leader's id while the unreaped leader exists, even
  // after it has exited; the leader itself is killed too in case the group is
  // gone already.
  ::killpg(parts_->pid, SIGKILL);
  ::kill(parts_->pid, SIGKILL);
}

void Child::reap() {
  if (parts_->reaped) return;
  reap_pid(parts_->pid);
  parts_->reaped = true;
}

std::optional<std::filesystem::path> system_program_folder() { return std::nullopt; }

}  // namespace tvq::platform
