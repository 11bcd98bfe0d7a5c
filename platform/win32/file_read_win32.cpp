/*
 * Reads a disk file into a string, whole or up to a byte limit. The two-argument form opens the
 * file, waits out a short sharing refusal, turns away pipes, devices and folders, then gathers
 * blocks until the end or the limit; the one-argument form calls it with the largest possible
 * limit. ReadHandle closes the file on each way out once it is open.
 */
#include "platform/file_read.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

using win32::last_error;

class ReadHandle {
 public:
  explicit ReadHandle(HANDLE handle) : handle_(handle) {}
  ~ReadHandle() {
    if (ok()) CloseHandle(handle_);
  }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

HANDLE open_for_reading(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path) {
  return read_regular_file(path, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // A save that replaces the file holds it without sharing for a moment;
  // only that refusal is worth waiting for.
  HANDLE raw = open_for_reading(path);
  // At most 50 opens with 49 pauses of 10 ms between them, so a file that stays held fails after
  // roughly half a second or more. Any other error ends the loop at once.
  for (int attempt = 1; raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION &&
                        attempt < 50;
       ++attempt) {
    Sleep(10);
    raw = open_for_reading(path);
  }
  if (raw == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  const ReadHandle file(raw);
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }

  std::string text;
  char buffer[65536];
  // With a limit of 100000 and full reads, this asks for 65536 bytes and then 34464. A longer file
  // is cut at the limit without an error, and a limit of 0 gives an empty string.
  while (text.size() < max_bytes) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, max_bytes - text.size()));
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, want, &got, nullptr)) return std::unexpected(last_error());
    if (got == 0) return text;
    text.append(buffer, got);
  }
  return text;
}

}  // namespace tvq::platform
