/*
 * Lists process ids from /proc and controls single processes through pidfds. A pidfd stays tied to
 * the process it was opened for, while a bare id can pass to another process after the first has
 * ended. OpenedProcess owns one such descriptor, and its waiting and signalling go through it;
 * only the image path is read by id, and is then checked against the descriptor.
 */
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/process_table.h"

namespace tvq::platform {

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

int pidfd_open(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A pidfd reads as ready once its process has ended (a zombie included).
std::optional<bool> ended(int pidfd) {
  // A timeout of 0 makes this a question and not a wait: 0 ready entries mean the process still
  // runs. An empty result means poll itself failed.
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, 0);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return std::nullopt;
  }
}

// Accepts names made of digits alone, so "self" and "cpuinfo" are passed over. The limit is tested
// after each digit, so the 64-bit value cannot overflow: "4294967296" is refused at its last
// digit.
std::optional<std::uint32_t> pid_of_entry(const char* name) {
  std::uint64_t value = 0;
  if (*name == '\0') return std::nullopt;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<std::vector<std::uint32_t>, ProcessListError> list_process_ids() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::unexpected(ProcessListError{ProcessListError::Step::Snapshot, errno_text(errno)});
  std::vector<std::uint32_t> ids;
  bool first = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) {
      // Saved before closedir, which may change errno.
      const int code = errno;
      ::closedir(proc);
      if (code == 0) return ids;
      return std::unexpected(ProcessListError{first ? ProcessListError::Step::First : ProcessListError::Step::Next,
                                              errno_text(code)});
    }
    first = false;
    if (const auto pid = pid_of_entry(entry->d_name)) ids.push_back(*pid);
  }
}

std::optional<OpenedProcess> OpenedProcess::open(std::uint32_t pid, bool terminate) {
  const int fd = pidfd_open(pid);
  if (fd < 0) return std::nullopt;
  // Signal 0 asks only whether we may signal it at all.
  const bool may_signal = pidfd_send_signal(fd, 0) == 0;
  // Without `terminate` the process is opened even if it may not be signalled, which is enough for
  // waiting and for trying to read its path.
  if (terminate && !may_signal) {
    ::close(fd);
    return std::nullopt;
  }
  return OpenedProcess(pid, fd, terminate);
}

OpenedProcess::OpenedProcess(OpenedProcess&& other) noexcept
    : pid_(other.pid_), native_(other.native_), can_terminate_(other.can_terminate_) {
  // -1 marks the descriptor as given away, so the moved-from object does not close it.
  other.native_ = -1;
}

OpenedProcess& OpenedProcess::operator=(OpenedProcess&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten. The self-check above keeps an
    // object from closing its own.
    release();
    pid_ = other.pid_;
    native_ = other.native_;
    can_terminate_ = other.can_terminate_;
    other.native_ = -1;
  }
  return *this;
}

OpenedProcess::~OpenedProcess() { release(); }

void OpenedProcess::release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

std::optional<std::filesystem::path> OpenedProcess::image_path() const {
  const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    // readlink cuts a long target short without saying so. A full buffer may therefore hold only
    // part of it, and the read is repeated with twice the room, from 4096 bytes up to 1 MiB.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      break;
    }
    if (target.size() >= 1 << 20) return std::nullopt;
    target.resize(target.size() * 2);
  }
  // The id may have passed to another process between the open and the
  // read: the link is ours only while our process still runs.
  const auto gone = ended(static_cast<int>(native_));
  if (!gone || *gone) return std::nullopt;
  return std::filesystem::path(target);
}

ZeroWait OpenedProcess::wait_zero() const {
  const auto gone = ended(static_cast<int>(native_));
  if (!gone) return {ZeroWait::Kind::Failed, 0};
  return {*gone ? ZeroWait::Kind::Exited : ZeroWait::Kind::Running, 0};
}

void OpenedProcess::request_close() const { pidfd_send_signal(static_cast<int>(native_), SIGTERM); }

// SIGKILL carries no exit code, so the argument is unused. Success means the signal was sent;
// wait_zero() tells whether the process has ended.
std::expected<void, std::string> OpenedProcess::terminate(std::uint32_t /*exit_code*/) const {
  if (pidfd_send_signal(static_cast<int>(native_), SIGKILL) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace tvq::platform
