/*
 * Creates folders with their access rights passed at creation, so they do not exist for a moment
 * with inherited ones. One function fills in a missing path from the top down and accepts what
 * exists; the other makes a single folder that must be new.
 */
#include "platform/private_folders.h"

#include <windows.h>

#include "platform/win32/owner_only.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto failed = create_private_folders(folder.parent_path())) return failed;
  }
  auto descriptor = win32::owner_only_descriptor();
  if (!descriptor) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
  if (!CreateDirectoryW(folder.c_str(), &attributes)) {
    const DWORD error = GetLastError();
    // The folder may have appeared since the check above; it then keeps the rights it has.
    if (error != ERROR_ALREADY_EXISTS) return win32::error_from(error);
  }
  return {};
}

std::error_code create_fresh_private_folder(const std::filesystem::path& folder, PrivateFolderAccess access) {
  auto descriptor = access == PrivateFolderAccess::OwnerAndAdministrators ? win32::owner_and_administrators_descriptor()
                                                                          : win32::owner_only_descriptor();
  if (!descriptor) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
  // CreateDirectoryW fails on any existing name, a reparse point included.
  if (!CreateDirectoryW(folder.c_str(), &attributes)) return win32::error_from(GetLastError());
  return {};
}

}  // namespace tvq::platform
