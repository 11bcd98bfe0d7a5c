/*
 * Lists process ids from a snapshot, and works on one process through an opened handle: its image
 * path, whether it has ended, a request to close and a forced end. The handle is kept as an
 * integer, with -1 for none. While it is open the system does not reuse the process id, so the id
 * request_close compares with window owners still means the same process.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {

namespace {

HANDLE process_handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Called for each top-level window. Returning TRUE keeps the enumeration going, since a process
// may own several, and posting instead of sending means a hung window cannot block the caller.
BOOL CALLBACK post_close_to_process_windows(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

std::expected<std::vector<std::uint32_t>, ProcessListError> list_process_ids() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return std::unexpected(ProcessListError{ProcessListError::Step::Snapshot, win32::error_text(GetLastError())});
  }
  std::vector<std::uint32_t> ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  BOOL more = Process32FirstW(snapshot, &entry);
  auto step = ProcessListError::Step::First;
  while (more) {
    ids.push_back(entry.th32ProcessID);
    more = Process32NextW(snapshot, &entry);
    step = ProcessListError::Step::Next;
  }
  // Read before CloseHandle, which may overwrite it. The loop ends when a call returns false,
  // which is normal only with ERROR_NO_MORE_FILES; step still names the call that returned it.
  const DWORD code = GetLastError();
  CloseHandle(snapshot);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(ProcessListError{step, win32::error_text(code)});
  return ids;
}

std::optional<OpenedProcess> OpenedProcess::open(std::uint32_t pid, bool terminate) {
  DWORD access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  // The right must be asked for here, because TerminateProcess fails on a handle opened without
  // it.
  if (terminate) access |= PROCESS_TERMINATE;
  HANDLE process = OpenProcess(access, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  return OpenedProcess(pid, reinterpret_cast<std::intptr_t>(process), terminate);
}

OpenedProcess::OpenedProcess(OpenedProcess&& other) noexcept
    : pid_(other.pid_), native_(other.native_), can_terminate_(other.can_terminate_) {
  other.native_ = -1;
}

OpenedProcess& OpenedProcess::operator=(OpenedProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    native_ = other.native_;
    can_terminate_ = other.can_terminate_;
    other.native_ = -1;
  }
  return *this;
}

OpenedProcess::~OpenedProcess() { release(); }

void OpenedProcess::release() {
  if (native_ != -1) CloseHandle(process_handle_of(native_));
  native_ = -1;
}

std::optional<std::filesystem::path> OpenedProcess::image_path() const {
  // Room for the longest path Windows allows. size goes in as the capacity and comes back as the
  // length without the terminator.
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process_handle_of(native_), 0, buffer.data(), &size)) return std::nullopt;
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

ZeroWait OpenedProcess::wait_zero() const {
  const DWORD status = WaitForSingleObject(process_handle_of(native_), 0);
  if (status == WAIT_OBJECT_0) return {ZeroWait::Kind::Exited, 0};
  if (status == WAIT_TIMEOUT) return {ZeroWait::Kind::Running, 0};
  if (status == WAIT_FAILED) return {ZeroWait::Kind::Failed, 0};
  return {ZeroWait::Kind::Unexpected, status};
}

void OpenedProcess::request_close() const {
  EnumWindows(post_close_to_process_windows, static_cast<LPARAM>(pid_));
}

std::expected<void, std::string> OpenedProcess::terminate(std::uint32_t exit_code) const {
  if (!TerminateProcess(process_handle_of(native_), exit_code)) return std::unexpected(win32::error_text(GetLastError()));
  return {};
}

}  // namespace tvq::platform
