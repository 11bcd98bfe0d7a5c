/*
 * Starts child programs with their standard handles redirected: ChildProcess talks to a running
 * child over two pipes, and run_with_files runs one to its end with files in their place. Both go
 * through start, which builds the quoted command line and returns a process handle the caller must
 * close. ChildProcess holds that handle and our two pipe ends in Parts until it is destroyed. Our
 * copies of the child's ends are closed right after the start, so that a broken pipe tells when
 * the child has gone.
 */
#include <windows.h>

#include <chrono>
#include <string>
#include <stdexcept>
#include <thread>

#include "platform/win32/start_attempts.h"
#include "testing/child_process.h"
#include "testing/win32/wide_text.h"

namespace tvq::testing {
namespace {

// One argument as the C runtime splits a command line: quotes around it,
// backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote each
    // is doubled and one more escapes the quote, so one backslash and a quote become three
    // backslashes and a quote; before anything else they stay as they were.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct CommandLine {
  std::wstring program;
  std::wstring line;
};

// The program goes out twice, as the path to start and as the first word of the line, both with
// backslashes. The other arguments keep their slashes, since they may be options or URLs.
CommandLine command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  CommandLine result;
  result.program = widen(argv[0]);
  for (auto& c : result.program) {
    if (c == L'/') c = L'\\';
  }
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) result.line += L' ';
    append_quoted(result.line, i == 0 ? result.program : widen(argv[i]));
  }
  return result;
}

// Starts the program with the given standard handles (which must be
// inheritable) and every other inheritable handle of ours; its process.
HANDLE start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err) {
  auto [program, line] = command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // TRUE lets the child inherit handles, without which the three standard handles above would mean
  // nothing in it.
  if (!tvq::platform::win32::create_process_with_attempts(program.c_str(), line, nullptr, nullptr, TRUE, 0, nullptr,
                                                          nullptr, &startup, &info)) {
    throw std::runtime_error("CreateProcessW failed with error " +
                             std::to_string(GetLastError()) + ": " + argv[0]);
  }
  // The thread handle is not needed to wait for the process or end it; the process handle passes
  // to the caller.
  CloseHandle(info.hThread);
  return info.hProcess;
}

// Setting the handle to null makes a second call harmless. Both "no handle" values are skipped,
// because CreateFileW fails with INVALID_HANDLE_VALUE and not with null.
void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

// Our side of the child: its process, the writing end of its input and the reading end of its
// output. The struct closes nothing itself; ChildProcess does.
struct ChildProcess::Parts {
  HANDLE process = nullptr;
  HANDLE to_child = nullptr;
  HANDLE from_child = nullptr;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : parts_(std::make_unique<Parts>()) {
  // Created non-inheritable; only the child's ends become inheritable, and
  // only for the moment of the start.
  HANDLE child_in = nullptr;
  HANDLE child_out = nullptr;
  if (!CreatePipe(&child_in, &parts_->to_child, nullptr, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  if (!CreatePipe(&parts_->from_child, &child_out, nullptr, 0)) {
    close_handle(child_in);
    close_handle(parts_->to_child);
    throw std::runtime_error("CreatePipe failed");
  }
  // Our own ends stay non-inheritable. A child holding a copy of to_child would keep its own input
  // open and never see the end of it.
  SetHandleInformation(child_in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(child_out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  try {
    // The child shares our standard error, so its messages appear among the test's output.
    parts_->process = start(argv, child_in, child_out, GetStdHandle(STD_ERROR_HANDLE));
  } catch (...) {
    // The destructor does not run when the constructor throws, so all four pipe ends are closed
    // here.
    close_handle(child_in);
    close_handle(child_out);
    close_handle(parts_->to_child);
    close_handle(parts_->from_child);
    throw;
  }
  // The child has its own copies now. If child_out stayed open here, the pipe would not break when
  // the child ends, and read_line could notice that only by its timeout.
  close_handle(child_in);
  close_handle(child_out);
}

ChildProcess::~ChildProcess() {
  // The child is ended before the pipes close, so it does not run on with broken ones.
  kill();
  close_handle(parts_->to_child);
  close_handle(parts_->from_child);
}

// Anonymous pipes have no waiting with a deadline: poll what is buffered.
std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  while (true) {
    DWORD available = 0;
    if (!PeekNamedPipe(parts_->from_child, nullptr, 0, nullptr, &available, nullptr)) {
      return std::nullopt;  // the child closed its end
    }
    if (available == 0) {
      // The deadline counts only while the pipe is empty, so a timeout of 0 still returns a line
      // that is already buffered in full.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char c;
    DWORD got = 0;
    // One byte at a time: whatever follows the line break stays in the pipe for the next call.
    if (!ReadFile(parts_->from_child, &c, 1, &got, nullptr) || got == 0) return std::nullopt;
    if (c == '\n') {
      // A child writing in text mode ends its lines with CR LF; callers get the line without
      // either.
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    line += c;
  }
}

// Sends the line and a line break, going on after a partial write until all bytes are out. False
// means the pipe took no more, as when the child has closed its input.
bool ChildProcess::write_line(const std::string& line) {
  const std::string bytes = line + "\n";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(bytes.size() - sent);
    if (!WriteFile(parts_->to_child, bytes.data() + sent, chunk, &written, nullptr) || written == 0) return false;
    sent += written;
  }
  return true;
}

// Ends the child with exit code 1 and waits until it is really gone. The handle is null
// afterwards, so the destructor may follow an explicit call.
void ChildProcess::kill() {
  if (parts_->process == nullptr) return;
  TerminateProcess(parts_->process, 1);
  WaitForSingleObject(parts_->process, INFINITE);
  close_handle(parts_->process);
}

int run_with_files(const std::vector<std::string>& argv, const std::filesystem::path& input,
                   const std::filesystem::path& output) {
  // TRUE makes the three files inheritable from the moment they are opened, as start requires.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE process = nullptr;
  try {
    // The three handles are checked together, so that one cleanup path serves a failed open and a
    // failed start alike; close_handle skips those that never opened.
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot open the standard files for " + argv.at(0));
    }
    process = start(argv, in, out, err);
  } catch (...) {
    close_handle(in);
    close_handle(out);
    close_handle(err);
    throw;
  }
  close_handle(in);
  close_handle(out);
  close_handle(err);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // Exit codes are unsigned in Windows, so a crash comes back negative: 0xC0000005 becomes
  // -1073741819.
  return static_cast<int>(code);
}

}  // namespace tvq::testing
