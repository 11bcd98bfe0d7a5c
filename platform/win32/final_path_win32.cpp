#include "platform/final_path.h"

#include <windows.h>

#include <string>

namespace tvq::platform {

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  // No access asked for: attributes and the name need none, and a file that
  // another process holds open exclusively still resolves. Backup semantics
  // open folders too.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = 0;
  for (int tries = 0; tries < 3; ++tries) {
    length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < name.size()) break;
    // Too small: the answer is the size needed, counting the NUL.
    name.assign(length, L'\0');
  }
  CloseHandle(handle);
  if (length == 0 || length >= name.size()) return std::nullopt;
  name.resize(length);
  return std::filesystem::path(std::move(name));
}

}  // namespace tvq::platform
