/*
 * Gives file tests the Windows answers to questions of access rights, links and file times.
 * only_owner_can_access compares a path's access list, written as SDDL text, with the one text
 * that grants the current user alone. make_symlink and DeniedFolder take account of Wine, where
 * the first declines and the second only keeps its path. Memory that the security functions
 * allocate is held by LocalFreer, so early returns release it as well.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "testing/file_system.h"
#include "testing/process.h"

namespace tvq::testing {
namespace {

// Deleter for memory that Windows allocates with LocalAlloc and leaves to the caller to free.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The current user's SID as text (S-1-...), or empty when any step fails.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This first call is expected to fail; it reports the size needed. That is more than
  // sizeof(TOKEN_USER), since the SID itself lies behind the struct in the same buffer, and
  // User.Sid points there.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                     &sid)) {
    return {};
  }
  const std::unique_ptr<void, LocalFreer> owned(sid);
  // The returned string is built from sid before owned frees it.
  return sid;
}

}  // namespace

std::string missing_file_reason() { return std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()).message(); }

bool only_owner_can_access(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // dacl points into the descriptor, so only the descriptor is freed.
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return false;
  }
  const std::unique_ptr<void, LocalFreer> text_owned(text);
  const std::wstring sid = current_user_sid();
  // The text must match exactly: P means nothing is inherited from the parent folder, and the
  // single entry allows (A) full access (FA) to this SID. A second entry, an inheritance flag or
  // narrower rights make it differ. An unknown SID counts as false.
  return !sid.empty() && std::wstring(text) == L"D:P(A;;FA;;;" + sid + L")";
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool folder) {
  if (running_under_wine()) return false;
  // This flag lets users without administrator rights create links when Windows is in developer
  // mode.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // Windows keeps file links and folder links apart, so the caller must say which kind the target
  // is.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

void set_age(const std::filesystem::path& path, std::chrono::system_clock::duration age) {
  // Folders open only with backup semantics.
  const HANDLE entry = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  // The two halves go through one 64-bit number so that the subtraction can borrow across them.
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // File times count steps of 100 nanoseconds: an age of one second is 1,000,000,000 ns, or
  // 10,000,000 steps. A negative age wraps around in the unsigned arithmetic and gives a time in
  // the future.
  ticks.QuadPart -= static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(age).count() / 100);
  FILETIME then{};
  then.dwLowDateTime = ticks.LowPart;
  then.dwHighDateTime = ticks.HighPart;
  // Only the last write time changes; null leaves the creation and access times alone.
  const BOOL set = SetFileTime(entry, nullptr, nullptr, &then);
  CloseHandle(entry);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
}

// Wine runs every program as an elevated administrator; no folder denies it.
DeniedFolder::DeniedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
// The constructor changed nothing on disk, so there is nothing to restore.
DeniedFolder::~DeniedFolder() = default;

}  // namespace tvq::testing
