/*
 * Gives a HANDLE a single owner that can be moved but not copied; a move leaves the source null,
 * so the handle is closed once.
 */
#pragma once
// A kernel handle closed when it goes; INVALID_HANDLE_VALUE counts as none.

#include <windows.h>

#include <utility>

namespace tvq::platform::win32 {

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  // CreateFileW and CreateNamedPipeW fail with INVALID_HANDLE_VALUE, CreateEventW with null;
  // folding both into null lets one bool test cover them.
  explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle = std::exchange(other.handle, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
  }
  explicit operator bool() const { return handle != nullptr; }
};

}  // namespace tvq::platform::win32
