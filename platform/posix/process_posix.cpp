// Children are forked by one thread that lives as long as the process and
// run nothing but system calls before exec. A child that may not outlive its
// handle asks the kernel to end it when that thread ends (so when the
// manager dies, however it dies); a thread that ended early would take its
// children along, hence the one long-lived thread.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/path_text.h"
#include "platform/posix/death_signal.h"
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

// Everything a new child needs, made before the fork: between fork and exec
// the child allocates nothing and takes no lock.
struct SpawnPlan {
  std::vector<std::string> candidates;  // the program, or each search-path place of a bare name
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::array<int, 3> standard{-1, -1, -1};  // a descriptor for 0, 1, 2; -1: the null device
  const char* working_dir = nullptr;
  bool dies_with_manager = false;
  int report = -1;  // the write end of the exec-failure pipe (close-on-exec)
};

// Where a bare name is looked for: the search path of this process, as
// execvp and posix_spawnp look.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

[[noreturn]] void fail_in_child(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child's side, from fork to exec: system calls only.
[[noreturn]] void become_child(const SpawnPlan& plan, pid_t parent) {
  if (plan.dies_with_manager && !posix::die_with_forking_thread(parent)) ::_exit(127);
  ::setpgid(0, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Sources below 3 would be overwritten by the moves that follow.
  std::array<int, 3> sources = plan.standard;
  for (int target = 0; target < 3; ++target) {
    int source = sources[target];
    if (source < 0) source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (source < 0) fail_in_child(plan.report, errno);
    if (source < 3) source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
    if (source < 0) fail_in_child(plan.report, errno);
    sources[target] = source;
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(sources[target], target) < 0) fail_in_child(plan.report, errno);
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail_in_child(plan.report, errno);
  // Every descriptor of ours is close-on-exec already; this also covers one
  // a library opened without it.
  if (plan.report > 3) ::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
  ::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
  // As execvp: a place that does not hold the program sends the search on;
  // any other failure ends it; a program found but not executable anywhere
  // is reported as such.
  bool denied = false;
  for (const auto& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
    const int error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      fail_in_child(plan.report, error);
    }
  }
  fail_in_child(plan.report, denied ? EACCES : ENOENT);
}

// The one thread that forks every child; made at first use and never
// ended (nor destroyed at exit, where a waiting thread may still hold it).
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  // The child's id, or the error of the fork.
  std::expected<pid_t, int> fork_child(const SpawnPlan& plan) {
    if (!running_) return std::unexpected(EAGAIN);
    Job job{&plan};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.finished; });
    return job.result;
  }

 private:
  struct Job {
    const SpawnPlan* plan;
    std::expected<pid_t, int> result = std::unexpected(0);
    bool finished = false;
  };

  Spawner() {
    try {
      std::thread([this] { serve(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      running_ = false;
    }
  }

  void serve() {
    const pid_t self = ::getpid();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      const pid_t pid = ::fork();
      if (pid == 0) become_child(*job->plan, self);
      const int error = errno;
      lock.lock();
      job->result = pid > 0 ? std::expected<pid_t, int>(pid) : std::unexpected(error);
      job->finished = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  bool running_ = false;
};

// Starts the plan's child; its id, or the error of the step that failed (in
// this process or in the child before its exec).
std::expected<pid_t, int> spawn_child(SpawnPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  plan.report = report[1];
  auto forked = Spawner::get().fork_child(plan);
  ::close(report[1]);
  if (!forked) {
    ::close(report[0]);
    return forked;
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == 0) return *forked;  // the exec closed the pipe
  int status = 0;
  while (::waitpid(*forked, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(got == sizeof error ? error : EIO);
}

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
  std::optional<std::uint64_t> limit;

  ~Parts() {
    for (int& fd : pipes) close_fd(fd);
    close_fd(input);
  }

  bool any_pipe_open() const { return pipes[0] >= 0 || pipes[1] >= 0; }
  bool full(std::size_t which) const { return limit && captured[which].size() > *limit; }
  bool readable(std::size_t which) const { return pipes[which] >= 0 && !full(which); }
  bool any_readable() const { return readable(0) || readable(1); }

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
    std::size_t room = sizeof buffer;
    if (limit) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *limit + 1 - captured[which].size()));
    ssize_t got;
    do {
      got = ::read(pipes[which], buffer, room);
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
      if (!readable(i)) continue;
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
  SpawnPlan plan;
  // A child that may not outlive its handle may not outlive us either.
  plan.dies_with_manager = !command.detached;
  int child_input = -1;
  if (command.input == ProcessCommand::Input::pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_text(errno));
    child_input = ends[0];
    parts->input = ends[1];
    plan.standard[0] = child_input;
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
      plan.standard[i + 1] = ends[1];
    }
  }
  const std::string working_dir = command.working_dir ? path_to_utf8(*command.working_dir) : std::string();
  if (command.working_dir) plan.working_dir = working_dir.c_str();

  std::string program = path_to_utf8(command.program);
  plan.candidates = program_candidates(program);
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), command.args.begin(), command.args.end());
  for (auto& argument : arguments) plan.argv.push_back(argument.data());
  plan.argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(command);
  for (auto& entry : environment) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);

  const auto spawned = spawn_child(plan);
  for (int& fd : child_ends) close_fd(fd);
  close_fd(child_input);
  if (!spawned) {
    parts->reaped = true;
    return std::unexpected(os_text(spawned.error()));
  }
  parts->pid = *spawned;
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
  while (parts_->any_readable()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    parts_->poll_once(static_cast<int>(left.count()));
  }
  for (int reads = 0; reads < drain_reads_after_slot && parts_->any_readable(); ++reads) {
    if (!parts_->poll_once(0)) break;
  }
  if (parts_->any_readable()) return;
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
void Child::limit_output(std::uint64_t bytes) { parts_->limit = bytes; }
bool Child::output_over_limit() const { return parts_->full(0) || parts_->full(1); }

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
