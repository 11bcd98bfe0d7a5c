/*
 * Builds a security descriptor whose access list has a single entry: full file access for the user
 * this process runs as. The user's SID is read from the process token, turned into text and placed
 * in an SDDL string that Windows parses.
 */
#include "src/platform/win32/owner_only.h"

#include <sddl.h>

#include <string>

#include "src/platform/win32/win32_error.h"

namespace tvq::platform::win32 {

std::expected<LocalMemory, std::error_code> owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::unexpected(last_error());
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> token_owned(token, &CloseHandle);
  DWORD size = 0;
  // This call only asks for the size and is expected to fail, so the size is tested instead of the
  // result.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(last_error());
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return std::unexpected(last_error());
  }
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                              &sid_text)) {
    return std::unexpected(last_error());
  }
  const LocalMemory sid_memory(sid_text);
  // P protects the list from entries inherited from a parent folder.
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::unexpected(last_error());
  }
  return LocalMemory(descriptor);
}

}  // namespace tvq::platform::win32
