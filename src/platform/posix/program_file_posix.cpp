/*
 * Puts a new program file in place of an existing one without exposing a half-written file under
 * the program's name. The package is copied to a temporary file, given the old program's mode,
 * flushed and closed, and only then renamed. Errors up to and including the rename remove the
 * temporary file and are returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "src/platform/process_info.h"
#include "src/platform/program_file.h"

namespace tvq::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

std::error_code copy_all(int from, int to) {
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return {};
    // Repeats until the whole chunk is out, since one write may accept fewer bytes than were read.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return last_error();
      done += put;
    }
  }
}

std::error_code write_beside(const std::filesystem::path& package, const std::filesystem::path& temp,
                             mode_t mode) {
  Fd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return last_error();
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (out.get() < 0) return last_error();
  if (auto ec = copy_all(in.get(), out.get())) return ec;
  // The mode is set after the contents because open applies the umask and a write may clear set-id
  // bits. The flush must come before the rename, or a crash could leave the program's name on
  // incomplete data.
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return last_error();
  return out.close();
}

}  // namespace

std::error_code replace_program_file(const std::filesystem::path& package, const std::filesystem::path& program) {
  struct stat current{};
  // The program must already exist, as its mode is taken over.
  if (::stat(program.c_str(), &current) != 0) return last_error();
  const auto folder = program.parent_path();
  // The temporary file shares the program's folder because rename cannot cross file systems. For
  // `bin/app` and process 42 it is `bin/.app.update-42`.
  const auto temp =
      folder / ("." + program.filename().string() + ".update-" + std::to_string(current_process_id()));
  ::unlink(temp.c_str());  // left by an earlier run that stopped half-way
  // The mask drops the file type bits: 0100750 becomes 0750.
  if (auto ec = write_beside(package, temp, current.st_mode & 07777)) {
    ::unlink(temp.c_str());
    return ec;
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp.c_str());
    return ec;
  }
  // The new program is in place now; flushing the folder is best effort
  // and a failure there must not report the update as failed.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace tvq::platform
