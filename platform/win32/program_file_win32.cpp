// The running program's file and starting it anew, on Windows. A process
// cannot replace itself here: the restart starts the program as a new
// process and ends this one once that start succeeded.

#include <windows.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/program_file.h"
#include "platform/path_text.h"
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

}  // namespace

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
  if (!CreateProcessW(program.c_str(), wide->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return {fmt::format("cannot start {}: {}", path_to_utf8(program), win32::error_text(GetLastError())), true};
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // As an exec would: nothing of this process runs on.
  ExitProcess(0);
}

}  // namespace tvq::platform
