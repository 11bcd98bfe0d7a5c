/*
 * Writes, links, replaces and removes files with POSIX calls, returning an errno-based error code
 * that is empty on success. File contents are flushed with fsync before the descriptor is closed,
 * and the close result is reported as well. A changed folder entry needs its own flush, so callers
 * that want a rename or link to survive a power loss must also call sync_folder.
 */
#include "src/platform/durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tvq::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The umask still narrows these bits when a file is created: 0666 under umask 022 gives 0644.
mode_t mode_of(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0666; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closing can report a delayed write error; it must not be lost.
  std::error_code close() {
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again after it has
    // been reused.
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part of the data: if 60 of 100 bytes are written, the next round sends
    // the other 40.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::error_code fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          FileAccess access) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return last_error();
  // O_EXCL makes an existing target fail with EEXIST instead of being overwritten, matching what
  // link() does.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_of(access)));
  if (!out.ok()) return last_error();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    if (auto ec = write_all(out.get(), buffer, static_cast<std::size_t>(got))) return ec;
  }
  if (auto ec = fsync_fd(out.get())) return ec;
  return out.close();
}

}  // namespace

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_of(access)));
  if (!fd.ok()) return last_error();
  // The mode given to open counts only for a new file. Without this step, an existing 0644 file
  // would keep 0644 after being truncated and rewritten.
  if (access == FileAccess::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) return last_error();
  if (auto ec = write_all(fd.get(), bytes.data(), bytes.size())) return ec;
  if (auto ec = fsync_fd(fd.get())) return ec;
  return fd.close();
}

std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                             FileAccess access) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  const int error = errno;
  // Only errors saying that a hard link is impossible here, such as two different volumes (EXDEV),
  // lead to a copy. Others, such as a missing source or an existing target, are returned. `access`
  // affects the copy alone, since a link shares the source's mode.
  switch (error) {
    case EXDEV:
    case EPERM:
    case EMLINK:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Where both names have the same value, as on Linux, a second case label would not compile.
    case EOPNOTSUPP:
#endif
      return copy_file(from, to, access);
    default:
      return {error, std::generic_category()};
  }
}

// After an ordinary rename the unlink finds no `from`, so ENOENT counts as success.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // rename() of two names of one file succeeds and keeps both names.
  if (::unlink(from.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return last_error();
  if (auto ec = fsync_fd(fd.get())) {
    // Some file systems cannot flush a folder; their entries are as durable
    // as they get.
    if (ec.value() == EINVAL || ec.value() == ENOTSUP) return {};
    return ec;
  }
  return {};
}

}  // namespace tvq::platform
