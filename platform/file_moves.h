#pragma once
// Renames and folder removals that report the operating system's own error
// code, so callers can tell a file held open by another process (worth
// waiting for) from a lasting failure.

#include <filesystem>
#include <optional>
#include <string>

namespace tvq::platform {

struct FileMoveError {
  std::optional<int> os_code;  // errno, or the Win32 error code
  std::string message;
};

// Replaces an existing file; a folder cannot replace an existing one.
std::optional<FileMoveError> rename_entry(const std::filesystem::path& source,
                                          const std::filesystem::path& destination);
// Moves a folder to a name that must be free: an existing entry there, even
// an empty folder, is never replaced (the error is the system's "exists").
std::optional<FileMoveError> rename_folder(const std::filesystem::path& source,
                                           const std::filesystem::path& destination);
// The folder and everything in it.
std::optional<FileMoveError> remove_tree(const std::filesystem::path& folder);

// A code that another process's open file or lock causes and that clears
// when it lets go: Windows 5, 32, 33; POSIX EBUSY, ETXTBSY.
bool is_transient_file_error(int os_code);

}  // namespace tvq::platform
