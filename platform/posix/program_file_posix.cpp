/*
 * Puts package bytes into a newly created file, swaps a program's file for that package, and
 * starts a program in place of the current process. In a replacement, replace_program_file has
 * write_beside copy the package into a temporary neighbour, then renames that over the program, so
 * the name leads to the old file or the complete new one. A PackageFile owns one descriptor, and
 * -1 marks a handle that owns none.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/posix/fd.h"
#include "platform/process_info.h"
#include "platform/program_file.h"

extern char** environ;

namespace tvq::platform {
namespace {

using posix::Fd;
using posix::fsync_fd;
using posix::last_error;
using posix::write_all;

std::error_code copy_package(const PackageFile& package, int to) {
  // Each pass advances by what was actually read, so a short read is harmless. A package of
  // 150,000 bytes takes reads of at most 65,536, 65,536 and 18,928 bytes, and a final read of 0
  // ends the loop.
  char buffer[1 << 16];
  for (std::uint64_t offset = 0;;) {
    const auto got = package.read_at(offset, buffer, sizeof buffer);
    if (!got) return got.error();
    if (*got == 0) return {};
    if (auto ec = write_all(to, buffer, *got)) return ec;
    offset += *got;
  }
}

std::error_code write_beside(const PackageFile& package, const std::filesystem::path& temp, mode_t mode) {
  // O_EXCL and O_NOFOLLOW make this fail if the name already exists, even as a link. The final
  // mode comes from fchmod, because the umask would cut bits from a mode given to open.
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (out.get() < 0) return last_error();
  if (auto ec = copy_package(package, out.get())) return ec;
  if (::fchmod(out.get(), mode) != 0) return last_error();
  // The contents are flushed before the caller renames the file, so that a crash does not leave
  // the program's name on incomplete data.
  if (auto ec = fsync_fd(out.get())) return ec;
  // Closing by hand lets an error from close stop the replacement; a destructor could not return
  // it.
  return out.close();
}

}  // namespace

std::expected<PackageFile, std::error_code> PackageFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return PackageFile(fd, path);
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor a second
// time.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  // Without this check a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::error_code PackageFile::append(std::string_view bytes) {
  if (native_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_all(static_cast<int>(native_), bytes.data(), bytes.size());
}

// The file sits in a folder only this user can reach, and the install reads
// it through this descriptor: nothing to change.
std::error_code PackageFile::finish_writing() { return {}; }

std::expected<std::size_t, std::error_code> PackageFile::read_at(std::uint64_t offset, char* buffer,
                                                                 std::size_t size) const {
  for (;;) {
    // pread leaves the file position alone, so reading does not disturb where append writes next.
    // A result of 0 means the end of the file.
    const ssize_t got = ::pread(static_cast<int>(native_), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code replace_program_file(const PackageFile& package, const std::filesystem::path& program) {
  struct stat current{};
  if (::stat(program.c_str(), &current) != 0) return last_error();
  const auto folder = program.parent_path();
  std::filesystem::path temp = folder;
  // The temporary shares the program's folder because rename cannot cross file systems. For a
  // program named tool and process id 42 it is .tool.update-42.
  temp /= fmt::format(".{}.update-{}", program.filename().native(), current_process_id());
  ::unlink(temp.c_str());  // left by an earlier run that stopped half-way
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755
  // becomes 0755.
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

std::string_view package_file_name() { return "package"; }

std::expected<void, std::string> install_manager_package(const PackageFile& package,
                                                         const std::filesystem::path& program) {
  if (auto ec = replace_program_file(package, program)) {
    return std::unexpected(fmt::format("replace the program file: {}", ec.message()));
  }
  return {};
}

ExecFailure exec_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::function<void()>& before_exec) {
  // The descriptor pins one file, so fstat and execveat see the same one even if the path is
  // replaced in between.
  const Fd file(::open(program.c_str(), O_PATH | O_CLOEXEC));
  if (file.get() < 0) return {fmt::format("cannot open {}: {}", program.string(), last_error().message())};
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return {fmt::format("cannot inspect {}: {}", program.string(), last_error().message())};
  if (!S_ISREG(info.st_mode)) return {fmt::format("{} is not a program file", program.string())};
  if (::access(program.c_str(), X_OK) != 0) {
    return {fmt::format("{} cannot be run: {}", program.string(), last_error().message())};
  }
  std::vector<char*> argv;
  // exec wants writable strings. The copies must not change once their pointers are in argv, and
  // args[0] becomes argv[0] because the program path is not added.
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  if (before_exec) before_exec();
  ::execveat(file.get(), "", argv.data(), environ, AT_EMPTY_PATH);
  // Reached only when execveat fails, since success does not return. The true marks a failure that
  // came after before_exec had its turn.
  return {fmt::format("cannot run {}: {}", program.string(), last_error().message()), true};
}

}  // namespace tvq::platform
