/*
 * Each owner starts empty, lends its public member as the out parameter of a BCrypt or crypt32
 * call, and releases a non-null value in its destructor, so early returns need no cleanup code.
 * The two text helpers turn a failed step and its code into a message.
 */
#pragma once
// Owners for BCrypt's handles and crypt32's allocations, and failure texts
// with the library's status.

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tvq::common::bcrypt {

class Algorithm {
 public:
  Algorithm() = default;
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
  BCRYPT_ALG_HANDLE handle = nullptr;
};

class Key {
 public:
  Key() = default;
  Key(Key&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  Key& operator=(Key&& other) noexcept {
    // Swapping hands the old key to `other`, whose destructor frees it.
    std::swap(handle, other.handle);
    return *this;
  }
  ~Key() {
    if (handle) BCryptDestroyKey(handle);
  }
  BCRYPT_KEY_HANDLE handle = nullptr;
};

// What CryptEncodeObjectEx / CryptDecodeObjectEx allocated.
struct LocalMemory {
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (pointer) LocalFree(pointer);
  }
  void* pointer = nullptr;
  DWORD size = 0;
};

inline std::string status_text(std::string_view step, NTSTATUS status) {
  return fmt::format("{} (NTSTATUS 0x{:08x})", step, static_cast<unsigned long>(status));
}

inline std::string last_error_text(std::string_view step) {
  // Call it straight after the failing function, since a later API call may replace the thread's
  // last error.
  return fmt::format("{} (error {})", step, static_cast<unsigned long>(GetLastError()));
}

}  // namespace tvq::common::bcrypt
