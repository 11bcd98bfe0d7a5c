/*
 * Streams a file through a SHA-256 digest with POSIX open and read, one fixed-size chunk at a
 * time, so memory use does not grow with the file. The overload without a sink passes an empty one
 * on. Failures come back as io errors that name the path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/sha256_file.h"
#include "common/sha256.h"
#include "platform/path_text.h"

namespace tvq::win_engine {
namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path) {
  return sha256_file(path, ProgressSink());
}

std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path, const ProgressSink& sink) {
  const std::string shown = platform::path_to_utf8(path);
  int fd;
  do {
    // A signal may interrupt open, which is no failure, so it is tried again.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(WinEngineError::io(fmt::format("open {}: {}", shown, errno_text(errno))));
  // Closes the descriptor on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto hash = common::Digest::start(common::DigestKind::sha256);
  if (!hash) return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, hash.error())));
  std::vector<char> buffer(sha256_chunk_bytes);
  std::uint64_t hashed = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, errno_text(errno))));
    }
    if (got == 0) break;
    if (auto fed = hash->update(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !fed) {
      return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, fed.error())));
    }
    // Must run before hashed moves on, since it compares both counts: going from 917504 to 1048576
    // crosses a mebibyte and reports 1048576.
    report_hashed(sink, hashed, hashed + static_cast<std::uint64_t>(got));
    hashed += static_cast<std::uint64_t>(got);
  }
  // The final count is reported even when it is no multiple of the step; an empty file reports 0.
  if (sink) sink(hashed);
  return finish_sha256(*hash, shown);
}

}  // namespace tvq::win_engine
