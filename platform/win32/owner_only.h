#pragma once
// The Windows form of mode 0600, shared by the files we create owner-only.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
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

// The current user's SID in its text form ("S-1-5-21-...").
std::expected<std::wstring, std::error_code> current_user_sid();
// The same of the user another process runs as.
std::expected<std::wstring, std::error_code> process_user_sid(HANDLE process);

// For named objects (mutexes, events, pipes) no other user may open: the
// current user alone, with every right the object type has.
std::expected<LocalMemory, std::error_code> user_only_object_descriptor();

}  // namespace tvq::platform::win32
