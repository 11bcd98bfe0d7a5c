/*
 * Builds security descriptors from SDDL text with the current user's SID spliced in. The
 * descriptor functions differ only in the text they pass to one helper, which reads the SID from
 * the process token, converts the joined string and returns the system's allocation in an owner
 * that frees it with LocalFree. A failing step returns its Windows error.
 */
#include "platform/win32/owner_only.h"

#include <sddl.h>

#include <string>

#include "platform/win32/win32_error.h"

namespace tvq::platform::win32 {

namespace {

// A descriptor whose DACL is `before_user`, the current user's SID, `after_user`.
std::expected<LocalMemory, std::error_code> descriptor_for_user(const std::wstring& before_user,
                                                                const std::wstring& after_user) {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  const std::wstring sddl = before_user + *sid + after_user;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return std::unexpected(last_error());
  }
  return LocalMemory(descriptor);
}

}  // namespace

std::expected<std::wstring, std::error_code> current_user_sid() { return process_user_sid(GetCurrentProcess()); }

std::expected<std::wstring, std::error_code> process_user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return std::unexpected(last_error());
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> token_owned(token, &CloseHandle);
  DWORD size = 0;
  // Called without a buffer only to learn the size, so its failure is expected; size still being
  // zero marks a real error.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected(last_error());
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return std::unexpected(last_error());
  }
  LPWSTR sid_text = nullptr;
  // The SID points into buffer, so it is turned into text while buffer is alive.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                              &sid_text)) {
    return std::unexpected(last_error());
  }
  const LocalMemory sid_memory(sid_text);
  return std::wstring(sid_text);
}

// For a user S-1-5-21-7 the joined text is D:P(A;;FA;;;S-1-5-21-7), where FA is full file access.
std::expected<LocalMemory, std::error_code> owner_only_descriptor() { return descriptor_for_user(L"D:P(A;;FA;;;", L")"); }

// GA is generic, so the system maps it to the rights of the object's own type; FA would name file
// rights.
std::expected<LocalMemory, std::error_code> user_only_object_descriptor() { return descriptor_for_user(L"D:P(A;;GA;;;", L")"); }

std::expected<LocalMemory, std::error_code> owner_and_administrators_descriptor() {
  return descriptor_for_user(L"D:P(A;OICI;FA;;;", L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

}  // namespace tvq::platform::win32
