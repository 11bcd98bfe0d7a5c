// flock locks belong to the open file description, so closing some other
// descriptor of the same file (as classic fcntl record locks would) never
// drops them, and O_CLOEXEC keeps them out of child processes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_lock.h"

namespace tvq::platform {
namespace {

// Marks an object that owns no descriptor, after a move or close(); 0 would not do, as it is a
// valid descriptor.
constexpr std::intptr_t closed_handle = -1;

std::string lock_errno_text(int error) { return std::system_category().message(error); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// Opening takes no lock. The file is created if missing but not truncated, so text written by a
// current holder survives. O_NOFOLLOW makes a symbolic link at the last name an error.
std::expected<LockFile, std::string> LockFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(lock_errno_text(errno));
  return LockFile(fd);
}

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = closed_handle;
}

// Closing the old descriptor first also drops a lock held through it. Without the self-check, that
// would close the very descriptor being kept.
LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = closed_handle;
  }
  return *this;
}

LockFile::~LockFile() { close(); }

void LockFile::close() {
  if (handle_ != closed_handle) ::close(fd_of(handle_));
  handle_ = closed_handle;
}

// Never waits: LOCK_NB turns a held lock into HeldElsewhere. A second LockFile opened on the same
// path conflicts too, even within one process, because it has its own open file description.
std::expected<LockAttempt, std::string> LockFile::try_lock() {
  int result;
  do {
    result = ::flock(fd_of(handle_), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockAttempt::Acquired;
  if (errno == EWOULDBLOCK || errno == EAGAIN) return LockAttempt::HeldElsewhere;
  return std::unexpected(lock_errno_text(errno));
}

// The descriptor stays open, so try_lock can be called again.
std::expected<void, std::string> LockFile::unlock() {
  int result;
  do {
    result = ::flock(fd_of(handle_), LOCK_UN);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(lock_errno_text(errno));
  return {};
}

std::expected<void, std::string> LockFile::rewrite(std::string_view text) {
  const int fd = fd_of(handle_);
  if (::ftruncate(fd, 0) != 0) return std::unexpected(lock_errno_text(errno));
  // Truncating does not move the write position. After writing 5 bytes it stands at 5, and 2 new
  // bytes would land behind 5 zero bytes.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(lock_errno_text(errno));
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lock_errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tvq::platform
