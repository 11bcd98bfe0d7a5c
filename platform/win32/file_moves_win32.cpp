/*
 * Moves and deletes files and folders, answering with an empty optional on success and otherwise
 * with the error's text and, where there is one, its system code. A caller can hand that code to
 * is_transient_file_error to decide whether another try may help.
 */
#include "platform/file_moves.h"

#include <windows.h>

#include <system_error>

#include "platform/win32/win32_error.h"

namespace tvq::platform {

namespace fs = std::filesystem;

std::optional<FileMoveError> rename_entry(const fs::path& source, const fs::path& destination) {
  if (MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return std::nullopt;
  const DWORD code = GetLastError();
  return FileMoveError{static_cast<int>(code), win32::error_text(code)};
}

std::optional<FileMoveError> rename_folder(const fs::path& source, const fs::path& destination) {
  // Without the replace flag an existing destination makes this fail, and without the copy flag so
  // does a folder move to another volume.
  if (MoveFileExW(source.c_str(), destination.c_str(), 0) != 0) return std::nullopt;
  const DWORD code = GetLastError();
  return FileMoveError{static_cast<int>(code), win32::error_text(code)};
}

std::optional<FileMoveError> remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  // A folder that is already gone counts as removed: remove_all reports no error for it.
  if (!ec) return std::nullopt;
  // Only a system-category value is a Win32 code. A number from another category could pass for
  // one, so just its message is kept.
  if (ec.category() == std::system_category()) {
    return FileMoveError{ec.value(), win32::error_text(static_cast<DWORD>(ec.value()))};
  }
  return FileMoveError{std::nullopt, ec.message()};
}

bool is_transient_file_error(int os_code) {
  return os_code == ERROR_ACCESS_DENIED || os_code == ERROR_SHARING_VIOLATION || os_code == ERROR_LOCK_VIOLATION;
}

}  // namespace tvq::platform
