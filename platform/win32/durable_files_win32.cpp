#include "platform/durable_files.h"

#include <windows.h>
#include <aclapi.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/owner_only.h"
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
  // A reader that has `to` open (most open files without sharing deletion)
  // blocks the replace for as long as it reads; readers of our files are
  // brief, so wait a little for them instead of failing the save.
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = GetLastError();
    const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!busy || attempt == 100) return win32::error_from(error);
    Sleep(10);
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
