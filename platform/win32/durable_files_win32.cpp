#include "platform/durable_files.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/owner_only.h"
#include "platform/win32/replace_file_win32.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

using win32::last_error;
using win32::LocalMemory;
using win32::owner_only_descriptor;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (ok()) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closing can report a delayed write error; it must not be lost.
  std::error_code close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return CloseHandle(handle) ? std::error_code() : last_error();
  }

 private:
  HANDLE handle_;
};

// Opens a file for writing with `disposition` (CREATE_ALWAYS truncates,
// CREATE_NEW refuses an existing one). An owner-only file gets its DACL at
// creation and again through the handle: a truncated file keeps its old one.
// The handle is not inheritable: child processes must not hold our files.
std::expected<Handle, std::error_code> open_for_writing(const std::filesystem::path& path,
                                                        DWORD disposition, FileAccess access) {
  LocalMemory descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  DWORD rights = GENERIC_WRITE;
  if (access == FileAccess::OwnerOnly) {
    auto made = owner_only_descriptor();
    if (!made) return std::unexpected(made.error());
    descriptor = std::move(*made);
    attributes.lpSecurityDescriptor = descriptor.get();
    rights |= WRITE_DAC;
  }
  Handle file(CreateFileW(path.c_str(), rights, 0, &attributes, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return std::unexpected(last_error());
  if (access == FileAccess::OwnerOnly) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    const DWORD result = SetSecurityInfo(
        file.get(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
        nullptr);
    if (result != ERROR_SUCCESS) return std::unexpected(win32::error_from(result));
  }
  return file;
}

std::error_code write_all(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return last_error();
    data += written;
    size -= written;
  }
  return {};
}

std::error_code flush_and_close(Handle& file) {
  if (!FlushFileBuffers(file.get())) return last_error();
  return file.close();
}

std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                          FileAccess access) {
  const Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.ok()) return last_error();
  if (GetFileType(in.get()) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);
  auto out = open_for_writing(to, CREATE_NEW, access);
  if (!out) return out.error();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
    if (got == 0) break;
    if (auto ec = write_all(out->get(), buffer, got)) return ec;
  }
  return flush_and_close(*out);
}

bool entry_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The headers declare these from Windows 10 1607 on; the build targets 10.
constexpr FILE_INFO_BY_HANDLE_CLASS rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;

// `to` as a name the rename by handle takes: a whole path, in the \\?\ form
// (the system does not resolve a relative or DOS path there).
std::wstring rename_target_name(const std::filesystem::path& to) {
  const DWORD size = GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(to.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  if (full.starts_with(LR"(\\?\)")) return full;
  if (full.starts_with(LR"(\\.\)")) return {};
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Replaces `to` with `from` as POSIX rename() does: open handles to the old
// `to` keep reading it while the name moves on. NTFS on Windows 10 1709 and
// later has it; where it is missing (older systems, FAT, some network
// shares, Wine) this fails and the plain move's error stands. Written
// through, as the plain move with MOVEFILE_WRITE_THROUGH.
bool rename_with_posix_semantics(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring name = rename_target_name(to);
  if (name.empty()) return false;
  const Handle file(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH,
                                nullptr));
  if (!file.ok()) return false;
  // FILE_RENAME_INFO as the headers give it before 1607, with Flags in
  // place of ReplaceIfExists.
  struct RenameInfo {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
  };
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(RenameInfo, name) + name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->flags = rename_replace_if_exists | rename_posix_semantics;
  info->root = nullptr;
  info->name_bytes = static_cast<DWORD>(name_bytes);
  std::memcpy(info->name, name.data(), name_bytes);
  return SetFileInformationByHandle(file.get(), rename_info_ex, info, static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  WriteStep step{};
  return write_new_file_by_step(path, bytes, access, step);
}

std::error_code write_new_file_by_step(const std::filesystem::path& path, std::string_view bytes,
                                       FileAccess access, WriteStep& failed_step) {
  return write_new_file_by_step(path, bytes, access, failed_step, {});
}

std::error_code write_new_file_by_step(const std::filesystem::path& path, std::string_view bytes,
                                       FileAccess access, WriteStep& failed_step,
                                       const std::function<void(WriteStep)>& entering) {
  auto enter = [&](WriteStep step) {
    failed_step = step;
    if (entering) entering(step);
  };
  enter(WriteStep::Create);
  auto file = open_for_writing(path, CREATE_ALWAYS, access);
  if (!file) return file.error();
  enter(WriteStep::Write);
  if (auto ec = write_all(file->get(), bytes.data(), bytes.size())) return ec;
  enter(WriteStep::Flush);
  return flush_and_close(*file);
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                FileAccess access) {
  auto file = open_for_writing(path, CREATE_NEW, access);
  if (!file) return file.error();
  (void)write_all(file->get(), bytes.data(), bytes.size());
  (void)file->close();
  return {};
}

std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                             FileAccess access) {
  // A second name would share the file's DACL, whatever another program
  // left it at: an owner-only file gets an owner-only copy.
  if (access == FileAccess::OwnerOnly) return copy_file(from, to, access);
  if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_INVALID_FUNCTION:  // FAT and other volumes without links
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS:
    case ERROR_ACCESS_DENIED:
      if (!entry_exists(from)) return win32::error_from(ERROR_FILE_NOT_FOUND);
      return copy_file(from, to, access);
    default:
      return win32::error_from(error);
  }
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return win32::replace_file_within(from, to, win32::replace_patience);
}

std::error_code win32::replace_file_within(const std::filesystem::path& from, const std::filesystem::path& to,
                                           std::chrono::milliseconds patience) {
  // A plain move is refused while anyone has `to` open, even a reader that
  // shares deletion (as ours do); a rename with POSIX semantics is not, and
  // the readers finish with the file they opened. Where that is missing
  // (Wine refuses the replace for any open handle), and for holders that
  // share nothing, the holder is waited for: readers are brief, but on a
  // loaded machine (or behind a virus scanner) a fixed count of tries ran
  // out before one of them let go, so the wait is bounded by time.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  DWORD pause = 1;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    const DWORD error = GetLastError();
    const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (busy && rename_with_posix_semantics(from, to)) break;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return win32::error_from(error);
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 20);
  }
  // Moving one name of a file over another name of the same file may keep
  // both names (it does where the move is a POSIX rename underneath).
  if (!DeleteFileW(from.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return win32::error_from(error);
    }
  }
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  return DeleteFileW(path.c_str()) ? std::error_code() : last_error();
}

// NTFS journals its folder entries, and the move above writes through:
// there is nothing to flush, but a folder that is not there is still an error.
std::error_code sync_folder(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return win32::error_from(ERROR_DIRECTORY);
  return {};
}

}  // namespace tvq::platform
