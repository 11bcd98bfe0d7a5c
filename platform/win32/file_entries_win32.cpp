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

// Opened with no access at all, which asks only for the metadata; backup
// semantics let a folder be opened too, and the name's links are followed.
std::expected<std::uint64_t, std::error_code> metadata_length(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  const std::error_code failure = read ? std::error_code() : win32::last_error();
  CloseHandle(handle);
  if (!read) return std::unexpected(failure);
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace tvq::platform
