#pragma once
// The Windows form of mode 0600, shared by the files we create owner-only.

#include <windows.h>

#include <expected>
#include <memory>
#include <system_error>

namespace tvq::platform::win32 {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// A security descriptor with a protected DACL (nothing inherited from the
// folder) that allows the current user alone.
std::expected<LocalMemory, std::error_code> owner_only_descriptor();

// For a folder an elevated helper must use even when the administrator who
// approved it is another account: the current user, SYSTEM and the
// Administrators group (usable only with an elevated token), inherited by
// what is created inside; still nothing from the parent.
std::expected<LocalMemory, std::error_code> owner_and_administrators_descriptor();

}  // namespace tvq::platform::win32
