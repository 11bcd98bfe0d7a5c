// Windows byte-range locks belong to the handle, are released when it
// closes, and (unlike flock) are mandatory: other handles cannot read or
// write a locked range. The lock therefore covers one byte far past any body
// we write, so the body stays readable while the lock is held.
#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "platform/win32/owner_only.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

constexpr std::intptr_t closed_handle = -1;
constexpr DWORD lock_offset_high = 0x40000000;
constexpr DWORD lock_length = 1;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string last_error_text() { return win32::error_text(GetLastError()); }

OVERLAPPED lock_position() {
  OVERLAPPED position{};
  position.OffsetHigh = lock_offset_high;
  return position;
}

}  // namespace

std::expected<LockFile, std::string> LockFile::open(const std::filesystem::path& path) {
  auto descriptor = win32::owner_only_descriptor();
  if (!descriptor) return std::unexpected(win32::error_text(descriptor.error().value()));
  // The descriptor applies only when the file is created; not inheritable,
  // so no child process keeps the lock alive. Sharing everything lets every
  // other instance open the file and find the lock held.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  return LockFile(reinterpret_cast<std::intptr_t>(file));
}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, closed_handle)),
      locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, closed_handle);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

LockFile::~LockFile() { close(); }

void LockFile::close() {
  if (handle_ == closed_handle) return;
  // Closing drops the lock only once the system gets to it; an explicit
  // unlock frees it for the next instance at once.
  (void)unlock();
  CloseHandle(handle_of(handle_));
  handle_ = closed_handle;
}

std::expected<LockAttempt, std::string> LockFile::try_lock() {
  if (locked_) return LockAttempt::Acquired;
  OVERLAPPED position = lock_position();
  if (LockFileEx(handle_of(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 lock_length, 0, &position)) {
    locked_ = true;
    return LockAttempt::Acquired;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION) return LockAttempt::HeldElsewhere;
  return std::unexpected(win32::error_text(error));
}

std::expected<void, std::string> LockFile::unlock() {
  if (!locked_) return {};
  OVERLAPPED position = lock_position();
  if (!UnlockFileEx(handle_of(handle_), 0, lock_length, 0, &position)) {
    return std::unexpected(last_error_text());
  }
  locked_ = false;
  return {};
}

std::expected<void, std::string> LockFile::rewrite(std::string_view text) {
  const HANDLE file = handle_of(handle_);
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return std::unexpected(last_error_text());
  }
  if (!SetEndOfFile(file)) return std::unexpected(last_error_text());
  while (!text.empty()) {
    const DWORD chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(file, text.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_error_text());
    }
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace tvq::platform
