/*
 * Creates, copies, replaces and removes files, reporting failures as error codes. The stepwise
 * write and the copy behind link_or_copy flush the contents before they report success. A new or
 * renamed entry is a change to its folder, which sync_folder flushes separately. To replace a file
 * durably, a caller writes a new one on the same file system, moves it over with replace_file and
 * then syncs the folder.
 */
#include "platform/durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/posix/fd.h"

namespace tvq::platform {
namespace {

using posix::Fd;
using posix::fsync_fd;
using posix::last_error;
using posix::write_all;

// Only the mode asked for at creation: the umask may clear bits, so 0666 under umask 022 gives
// 0644.
mode_t mode_of(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0666; }

std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          FileAccess access) {
  // Non-blocking: a pipe in the file's place must not hold the copy.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.ok()) return last_error();
  struct stat info{};
  // The checks look at the open descriptor, so they describe the file that is read even if the
  // path is replaced meanwhile.
  if (::fstat(in.get(), &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // O_EXCL makes an existing destination fail with EEXIST instead of being overwritten.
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
  WriteStep step{};
  return write_new_file_by_step(path, bytes, access, step);
}

std::error_code write_new_file_by_step(const std::filesystem::path& path, std::string_view bytes,
                                       FileAccess access, WriteStep& failed_step) {
  return write_new_file_by_step(path, bytes, access, failed_step, {});
}

// Each step is stored before its work starts, so after an error `failed_step` names the step that
// was under way. An error from the final close counts as Flush. Success leaves Flush there too, so
// only the returned code tells the two apart.
std::error_code write_new_file_by_step(const std::filesystem::path& path, std::string_view bytes,
                                       FileAccess access, WriteStep& failed_step,
                                       const std::function<void(WriteStep)>& entering) {
  auto enter = [&](WriteStep step) {
    failed_step = step;
    if (entering) entering(step);
  };
  enter(WriteStep::Create);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_of(access)));
  if (!fd.ok()) return last_error();
  // open applies its mode only to a file it creates; one that was already there keeps its old
  // mode, so it is narrowed before the first byte is written.
  if (access == FileAccess::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) return last_error();
  enter(WriteStep::Write);
  if (auto ec = write_all(fd.get(), bytes.data(), bytes.size())) return ec;
  enter(WriteStep::Flush);
  if (auto ec = fsync_fd(fd.get())) return ec;
  return fd.close();
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                FileAccess access) {
  // When several callers race for one name, O_EXCL lets one create it and gives the others EEXIST.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_of(access)));
  if (!fd.ok()) return last_error();
  (void)write_all(fd.get(), bytes.data(), bytes.size());
  (void)fd.close();
  return {};
}

std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                             FileAccess access) {
  // A second name would share the file's mode, whatever another program
  // left it at: an owner-only file gets an owner-only copy.
  if (access == FileAccess::OwnerOnly) return copy_file(from, to, access);
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  const int error = errno;
  // The listed codes mean that a link cannot be made here, for example across file systems (EXDEV)
  // or at the link limit (EMLINK), while a copy still can. Others, such as EEXIST, go back to the
  // caller.
  switch (error) {
    case EXDEV:
    case EPERM:
    case EMLINK:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Where both names share one value, a second case label would not compile.
    case EOPNOTSUPP:
#endif
      return copy_file(from, to, access);
    default:
      return {error, std::generic_category()};
  }
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // An existing destination is swapped in one step, so its name never goes missing. `from` is then
  // normally gone, which makes ENOENT the usual answer of the unlink below.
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
