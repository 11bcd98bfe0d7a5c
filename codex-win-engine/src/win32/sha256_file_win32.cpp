/*
 * Computes a file's SHA-256 by reading it in chunks through one Win32 handle and feeding each
 * chunk to a digest, reporting progress on the way. The overload without a sink passes an empty
 * one. Failures before the final step return an io error naming the path.
 */
#include <windows.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/sha256_file.h"
#include "common/sha256.h"
#include "platform/path_text.h"
#include "platform/win32/win32_error.h"

namespace tvq::win_engine {
namespace {

// Closes the file on each return after the open. It is built only once the open has succeeded, and
// must not be copied, or the handle would be closed twice.
struct Handle {
  HANDLE raw;
  ~Handle() { CloseHandle(raw); }
};

// `code` arrives by value, so GetLastError is read before any formatting here could overwrite it.
WinEngineError failed(std::string_view step, const std::string& shown, DWORD code) {
  return WinEngineError::io(fmt::format("{} {}: {}", step, shown, platform::win32::error_text(code)));
}

}  // namespace

std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path) {
  return sha256_file(path, ProgressSink());
}

std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path, const ProgressSink& sink) {
  const std::string shown = platform::path_to_utf8(path);
  // Backup semantics open a folder too, so it is reported as one rather
  // than as a refused access.
  const HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                 nullptr);
  if (raw == INVALID_HANDLE_VALUE) return std::unexpected(failed("open", shown, GetLastError()));
  const Handle file{raw};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.raw, &info)) return std::unexpected(failed("read", shown, GetLastError()));
  // Asked of the open handle, so the answer concerns the very object that would be read.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(WinEngineError::io(
        fmt::format("read {}: {}", shown, std::make_error_code(std::errc::is_a_directory).message())));
  }
  auto hash = common::Digest::start(common::DigestKind::sha256);
  if (!hash) return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, hash.error())));
  std::vector<char> buffer(sha256_chunk_bytes);
  std::uint64_t hashed = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.raw, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return std::unexpected(failed("read", shown, GetLastError()));
    }
    // A successful read of zero bytes is the end; an empty file stops here in the first round.
    if (got == 0) break;
    if (auto fed = hash->update(std::string_view(buffer.data(), got)); !fed) {
      return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, fed.error())));
    }
    report_hashed(sink, hashed, hashed + got);
    hashed += got;
  }
  // Runs for an empty file too, with 0.
  if (sink) sink(hashed);
  return finish_sha256(*hash, shown);
}

}  // namespace tvq::win_engine
