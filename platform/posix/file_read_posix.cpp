/*
 * Reads a regular file into a string, whole or up to a limit. The path is opened once, and the
 * type check and the reads share that descriptor. Directories, pipes and devices give an error.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/posix/fd.h"

namespace tvq::platform {

using posix::Fd;
using posix::last_error;

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path) {
  return read_regular_file(path, std::numeric_limits<std::size_t>::max());
}

// A longer file is cut at `max_bytes` without an error.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  int raw;
  // Non-blocking: a pipe put in a file's place must not hold the reader.
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(last_error());
  const Fd fd(raw);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  std::string text;
  // The reported size only reserves memory. The loop reads to the real end, since a file may grow
  // or report size 0.
  if (info.st_size > 0) text.reserve(std::min(static_cast<std::size_t>(info.st_size), max_bytes));
  char buffer[65536];
  while (text.size() < max_bytes) {
    // With a limit of 100000, a full first read takes 65536 bytes and the next asks for 34464.
    const ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, max_bytes - text.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace tvq::platform
