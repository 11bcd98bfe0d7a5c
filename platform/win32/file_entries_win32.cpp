#include <windows.h>

#include "platform/file_entries.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {

// The attributes are the entry's own: a reparse point is not followed. Only
// the directory listing carries the reparse tag that tells a link (a name
// surrogate: symbolic link, junction) from, say, a cloud placeholder.
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    return std::unexpected(win32::error_from(error));
  }
  const DWORD attributes = data.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    FindClose(search);
    if (IsReparseTagNameSurrogate(found.dwReserved0)) return EntryKind::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

}  // namespace tvq::platform
