// The running program's file, starting it anew and handing a manager update
// to its setup program, on Windows. A process cannot replace itself here:
// the restart starts the program as a new process and ends this one once
// that start succeeded; an update starts the setup program and ends this
// process, which the setup program waits for before it replaces the files.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/path_text.h"
#include "platform/program_file.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/start_attempts.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"
#include "platform/windows_command_line.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> module_file() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

std::intptr_t native_of(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

void close_native(std::intptr_t native) {
  if (native != -1) CloseHandle(handle_of(native));
}

// Never through a reparse point: a link planted in the download folder
// would point the check and the start at another file.
constexpr DWORD open_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

DWORD start_flags() {
  // The setup program must outlive this process: outside a job of ours
  // that would end it with us.
  BOOL in_job = FALSE;
  if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job) return CREATE_BREAKAWAY_FROM_JOB;
  return 0;
}

}  // namespace

std::expected<PackageFile, std::error_code> PackageFile::create(const fs::path& path) {
  // Shared with no one while it is written; the folder is this user's own.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  return PackageFile(native_of(handle), path);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    close_native(native_);
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PackageFile::~PackageFile() { close_native(native_); }

std::error_code PackageFile::append(std::string_view bytes) {
  if (native_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(native_), bytes.data(), piece, &written, nullptr)) return win32::last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

// The program loader cannot start a file that is open for writing, and a
// handle's sharing is fixed when it is opened: the writing handle gives way
// to one that only reads and lets others only read (the loader included),
// so from the check to the start the file cannot be written, renamed or
// removed. It must still be the file just written.
std::error_code PackageFile::finish_writing() {
  if (native_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  win32::OwnedHandle writer(handle_of(std::exchange(native_, -1)));
  if (!FlushFileBuffers(writer.handle)) return win32::last_error();
  BY_HANDLE_FILE_INFORMATION written{};
  if (!GetFileInformationByHandle(writer.handle, &written)) return win32::last_error();
  writer.reset();
  win32::OwnedHandle reader(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        open_flags, nullptr));
  if (!reader) return win32::last_error();
  BY_HANDLE_FILE_INFORMATION reopened{};
  if (!GetFileInformationByHandle(reader.handle, &reopened)) return win32::last_error();
  if (reopened.dwVolumeSerialNumber != written.dwVolumeSerialNumber ||
      reopened.nFileIndexHigh != written.nFileIndexHigh || reopened.nFileIndexLow != written.nFileIndexLow) {
    return std::make_error_code(std::errc::file_exists);
  }
  native_ = native_of(std::exchange(reader.handle, nullptr));
  return {};
}

std::expected<std::size_t, std::error_code> PackageFile::read_at(std::uint64_t offset, char* buffer,
                                                                 std::size_t size) const {
  if (native_ == -1) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(handle_of(native_), buffer, wanted, &got, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(win32::error_from(error));
  }
  return static_cast<std::size_t>(got);
}

std::string_view package_file_name() { return "zorv-tessarin-setup.exe"; }

std::expected<void, std::string> start_setup_handover(const PackageFile& package, const fs::path& program) {
  // The file must be the one checked, held without write sharing.
  win32::OwnedHandle probe(CreateFileW(package.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, open_flags, nullptr));
  if (package.native_ == -1 || !probe || !same_file(probe.handle, handle_of(package.native_))) {
    return std::unexpected(std::string("the setup program is not the file that was checked"));
  }
  probe.reset();
  const fs::path folder = program.parent_path();
  // The setup program's own rules: "/D=" comes last and unquoted (it runs
  // to the end of the line), so the folder may hold blanks but no quote.
  const std::wstring folder_text = folder.native();
  if (folder_text.empty() || folder_text.find(L'"') != std::wstring::npos) {
    return std::unexpected(fmt::format("cannot hand over to the setup program: unusable folder {}", path_to_utf8(folder)));
  }
  std::wstring line = L"\"" + package.path().native() + L"\" /S /HANDOVER=" + std::to_wstring(GetCurrentProcessId()) +
                      L" /D=" + folder_text;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  DWORD flags = start_flags();
  BOOL started = win32::create_process_with_attempts(package.path().c_str(), line, nullptr, nullptr, FALSE, flags,
                                                     nullptr, nullptr, &startup, &process);
  if (!started && flags != 0 && GetLastError() == ERROR_ACCESS_DENIED) {
    // A job that allows no breakaway: the setup program starts inside it;
    // it runs on unless the job ends its processes with ours.
    started = win32::create_process_with_attempts(package.path().c_str(), line, nullptr, nullptr, FALSE, 0, nullptr,
                                                  nullptr, &startup, &process);
  }
  if (!started) {
    return std::unexpected(fmt::format("cannot start the setup program: {}", win32::error_text(GetLastError())));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

std::expected<void, std::string> install_manager_package(const PackageFile& package, const fs::path& program) {
  if (auto started = start_setup_handover(package, program); !started) return started;
  // The setup program waits for this process to end before it writes.
  ExitProcess(0);
}

std::optional<fs::path> running_program_path() {
  static const std::optional<fs::path> at_start = module_file();
  return at_start;
}

ExecFailure exec_program(const fs::path& program, const std::vector<std::string>& args,
                         const std::function<void()>& before_exec) {
  // Checked first, so that what must be let go is let go only for a file
  // that can run.
  const DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return {fmt::format("cannot start {}: {}", path_to_utf8(program), win32::error_text(GetLastError())), false};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {fmt::format("cannot start {}: it is a folder", path_to_utf8(program)), false};
  }
  const std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  auto line = windows_command_line(path_to_utf8(program), rest);
  if (!line) return {line.error(), false};
  auto wide = win32::to_utf16(*line);
  if (!wide) return {wide.error(), false};

  before_exec();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!win32::create_process_with_attempts(program.c_str(), *wide, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                           &startup, &process)) {
    return {fmt::format("cannot start {}: {}", path_to_utf8(program), win32::error_text(GetLastError())), true};
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // As an exec would: nothing of this process runs on.
  ExitProcess(0);
}

}  // namespace tvq::platform
