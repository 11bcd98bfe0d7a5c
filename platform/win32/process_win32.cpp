// Children are created suspended, put into a kill-on-close Job Object and
// only then resumed, so nothing they start can escape the job before it
// exists. Output arrives through overlapped named pipes, so one thread can
// wait on both pipes and the process at once; the child inherits exactly its
// three standard handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST).

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/start_attempts.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"
#include "platform/windows_command_line.h"

namespace tvq::platform {
namespace {

using win32::OwnedHandle;

using Clock = std::chrono::steady_clock;

// Callers' creation_flags go to CreateProcessW unconverted, so the portable constant must equal
// the system's.
static_assert(create_no_window == CREATE_NO_WINDOW);

constexpr DWORD pipe_buffer = 64 * 1024;
// Bounds the reads made after a slot has ended, so a child that writes without pause cannot hold
// pump_output.
constexpr int drain_reads_after_slot = 64;
constexpr DWORD taskkill_wait_ms = 5000;

std::string process_error_text() { return win32::error_text(GetLastError()); }

// The read end of one output pipe: at most one overlapped read in flight.
struct PipeReader {
  OwnedHandle pipe;
  OwnedHandle event;
  // The system writes to this and to buffer while a read is pending, so neither may move or be
  // freed until then. That is why copying is deleted and the destructor cancels first, while pipe
  // and event are still open.
  OVERLAPPED overlapped{};
  std::vector<char> buffer = std::vector<char>(pipe_buffer);
  std::string data;
  bool pending = false;
  bool open = false;
  std::optional<std::uint64_t> limit;

  // True only past the limit. With a limit of 100, holding 100 bytes is not full: one more is
  // still read, as only that byte proves there was too much.
  bool full() const { return limit && data.size() > *limit; }

  PipeReader() = default;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { cancel(); }

  // After the read's event fired, or a read that completed at once.
  void finish_read() {
    DWORD got = 0;
    if (GetOverlappedResult(pipe.handle, &overlapped, &got, FALSE)) {
      data.append(buffer.data(), got);
      pending = false;
      return;
    }
    // The read is still in flight, so pending stays set and buffer stays untouched.
    if (GetLastError() == ERROR_IO_INCOMPLETE) return;
    pending = false;
    open = false;  // ERROR_BROKEN_PIPE: every writer has let go
  }

  // Starts reads until one stays in flight or the pipe ends; what arrives at
  // once is kept.
  void start_reads() {
    while (open && !pending && !full()) {
      DWORD room = pipe_buffer;
      // The loop's full() test keeps data.size() within the limit. With a limit of 100 and 40
      // bytes held, room is 61, one byte past the limit.
      if (limit) room = static_cast<DWORD>(std::min<std::uint64_t>(room, *limit + 1 - data.size()));
      // Nothing of the last read may carry over into this one, and the event is manual-reset, so a
      // wait does not clear it.
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event.handle;
      ResetEvent(event.handle);
      // Set before ReadFile, since finish_read clears it when the read completes at once.
      pending = true;
      if (ReadFile(pipe.handle, buffer.data(), room, nullptr, &overlapped)) {
        finish_read();
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) return;
      pending = false;
      open = false;
    }
  }

  void cancel() {
    if (!pending) return;
    CancelIoEx(pipe.handle, &overlapped);
    DWORD got = 0;
    // CancelIoEx only asks. This waits until the system has let go of buffer and overlapped; bytes
    // that arrive in the meantime are dropped.
    GetOverlappedResult(pipe.handle, &overlapped, &got, TRUE);
    pending = false;
  }
};

// The process id and 24 hex digits from 12 random bytes, high half first: 0x3f adds "3" and then
// "f".
std::wstring pipe_name() {
  std::array<std::uint8_t, 12> bits{};
  (void)system_random(bits);
  std::wstring name = L"\\\\.\\pipe\\tessarin-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (const auto b : bits) {
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  return name;
}

// Our overlapped read end and the child's inheritable write end.
std::expected<OwnedHandle, std::string> open_pipe(PipeReader& reader) {
  const std::wstring name = pipe_name();
  // Anonymous pipes have no overlapped reads, hence a named one. FILE_FLAG_FIRST_PIPE_INSTANCE
  // makes creation fail if the name is already in use, and the single instance leaves no room for
  // a second server end.
  reader.pipe = OwnedHandle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, pipe_buffer, 0, nullptr));
  if (!reader.pipe) return std::unexpected(process_error_text());
  reader.event = OwnedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!reader.event) return std::unexpected(process_error_text());
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Opened without FILE_FLAG_OVERLAPPED, so the child gets an ordinary synchronous handle.
  OwnedHandle child_end(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child_end) return std::unexpected(process_error_text());
  reader.open = true;
  return child_end;
}

std::expected<OwnedHandle, std::string> open_null(DWORD access) {
  // Handles named in the attribute list must be inheritable, NUL included.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(process_error_text());
  return handle;
}

// A plain pipe for the child's standard input: its read end inheritable,
// ours not.
std::expected<OwnedHandle, std::string> open_input_pipe(OwnedHandle& ours) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, pipe_buffer)) return std::unexpected(process_error_text());
  OwnedHandle child_end(read_end);
  ours = OwnedHandle(write_end);
  // CreatePipe makes both ends inheritable. A process that inherited a copy of our write end would
  // keep the child from seeing the end of its input after close_input.
  if (!SetHandleInformation(ours.handle, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(process_error_text());
  return child_end;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The inherited environment with the command's changes; names compare
// without case, as Windows does.
std::expected<std::wstring, std::string> environment_block(const ProcessCommand& command) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : command.env) {
    auto wide_name = win32::to_utf16(name);
    // The search starts at index 1 because Windows keeps entries whose names begin with "=": in
    // "=C:=C:\work" the separator is at 3 and the name is "=C:".
    if (!wide_name || wide_name->empty() || wide_name->find_first_of(L"=", 1) != std::wstring::npos) {
      return std::unexpected("invalid environment variable name");
    }
    // Old entries go before the new one is added, so a change replaces a variable even if its name
    // is spelled in another case.
    std::erase_if(entries, [&](const std::wstring& entry) {
      const auto equals = entry.find(L'=', 1);
      return equals != std::wstring::npos && same_name(std::wstring_view(entry).substr(0, equals), *wide_name);
    });
    // Without a value the variable is to be unset, which the erase above has done.
    if (value) {
      auto wide_value = win32::to_utf16(*value);
      // A null inside the value would end the entry early and turn the rest into an entry of its
      // own.
      if (!wide_value || wide_value->find(L'\0') != std::wstring::npos) {
        return std::unexpected("invalid environment variable value");
      }
      entries.push_back(*wide_name + L"=" + *wide_value);
    }
  }
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out += L'\0';
  }
  // An empty entry ends the block: A=1 and B=2 become "A=1", null, "B=2", null, null.
  out += L'\0';
  return out;
}

// Ends a tree by its root's id with the system's taskkill, waited for a few
// seconds at most.
void run_taskkill(DWORD pid) {
  // Best effort: a failure here is dropped, because kill_tree goes on to end the job and the root
  // itself. The full path keeps the program search out of it.
  auto folder = system_program_folder();
  if (!folder) return;
  const std::wstring program = (*folder / L"taskkill.exe").native();
  std::wstring line = L"\"" + program + L"\" /PID " + std::to_wstring(pid) + L" /T /F";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!win32::create_process_with_attempts(program.c_str(), line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                           nullptr, &startup, &info)) {
    return;
  }
  CloseHandle(info.hThread);
  if (WaitForSingleObject(info.hProcess, taskkill_wait_ms) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, taskkill_wait_ms);
  }
  CloseHandle(info.hProcess);
}

}  // namespace

// The state behind a Child, held on the heap so that moving the Child leaves the buffers of reads
// in flight where they are.
struct Child::Parts {
  OwnedHandle process;
  // Closing the last handle to the job ends what is still in it. Stays empty for a detached child.
  OwnedHandle job;
  DWORD pid = 0;
  std::array<PipeReader, 2> readers;  // stdout, stderr
  OwnedHandle input;                  // our end of a piped stdin
  // Kept once known, so check_exit gives the same answer after reap.
  std::optional<ExitStatus> ended;
  // Takes the process out of wait_once's handles; a signalled handle stays signalled and would
  // make each later wait return at once.
  bool end_seen = false;  // the process handle was signalled
  bool reaped = false;
  bool detached = false;

  bool any_pipe_open() const { return readers[0].open || readers[1].open; }

  std::expected<std::optional<ExitStatus>, std::string> check_exit() {
    if (ended || reaped) return ended;
    // The wait decides whether the process has ended, since GetExitCodeProcess gives 259 for a
    // running process and a program may also exit with 259.
    const DWORD state = WaitForSingleObject(process.handle, 0);
    if (state == WAIT_TIMEOUT) return std::nullopt;
    if (state != WAIT_OBJECT_0) return std::unexpected(process_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.handle, &code)) return std::unexpected(process_error_text());
    end_seen = true;
    // The code keeps its bits but becomes signed: 0xC0000005 is stored as -1073741819.
    ended = ExitStatus{static_cast<std::int32_t>(code), std::nullopt};
    return ended;
  }

  // Waits up to `wait_ms` for a read to complete or the process to end;
  // false when nothing happened.
  bool wait_once(DWORD wait_ms) {
    for (auto& reader : readers) reader.start_reads();
    // Slots are filled without gaps, and which maps them back. With only stderr pending, slot 0 is
    // its event with 1 and slot 1 the process with -1. The lowest signalled slot wins, so output
    // comes before the process's end.
    std::array<HANDLE, 3> handles{};
    std::array<int, 3> which{};
    DWORD count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!readers[i].pending) continue;
      handles[count] = readers[i].event.handle;
      which[count++] = i;
    }
    if (!end_seen) {
      handles[count] = process.handle;
      which[count++] = -1;
    }
    // WaitForMultipleObjects does not accept an empty list. This is the state once the end was
    // seen and no read is pending.
    if (count == 0) return false;
    const DWORD got = WaitForMultipleObjects(count, handles.data(), FALSE, wait_ms);
    // Covers a timeout and a failed wait, as both codes lie above the slots.
    if (got >= WAIT_OBJECT_0 + count) return false;
    const int index = which[got - WAIT_OBJECT_0];
    if (index < 0) {
      end_seen = true;
    } else {
      readers[index].finish_read();
    }
    return true;
  }
};

Child::Child(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Takes the old child out first; its destructor ends and reaps it when this scope closes,
    // after the new parts are in place.
    Child previous(std::move(*this));
    parts_ = std::move(other.parts_);
  }
  return *this;
}

Child::~Child() {
  // A moved-from Child has no parts.
  if (!parts_ || parts_->reaped) return;
  if (parts_->detached) return;  // not in a job: it lives on
  // The kill comes first because reap waits without a limit.
  kill_tree();
  reap();
}

std::expected<Child, std::string> Child::start(const ProcessCommand& command) {
  auto line = windows_command_line(path_to_utf8(command.program),
                                   command.verbatim_arguments ? std::vector<std::string>{} : command.args);
  if (!line) return std::unexpected(line.error());
  if (command.verbatim_arguments) {
    if (!command.args.empty()) return std::unexpected("arguments given twice");
    *line += ' ';
    *line += *command.verbatim_arguments;
  }
  auto wide_line = win32::to_utf16(*line);
  if (!wide_line) return std::unexpected("the command line is not valid UTF-8");
  std::optional<std::wstring> environment;
  // With no changes the environment stays unset, and the null pointer passed to CreateProcessW
  // gives the child ours.
  if (!command.env.empty()) {
    auto block = environment_block(command);
    if (!block) return std::unexpected(block.error());
    environment = std::move(*block);
  }
  // One start with its own pipes: a failed start's pipes go with it, so
  // nothing it wrote reaches a later start's output.
  const auto start_once = [&]() -> std::expected<std::unique_ptr<Parts>, win32::StartFailure> {
    // Code 0 goes with failures reported as text alone; system_failure passes the system's code
    // along.
    const auto failure = [](std::string text) { return std::unexpected(win32::StartFailure{0, std::move(text)}); };
    const auto system_failure = [] {
      // Read first, before another call can overwrite it.
      const DWORD code = GetLastError();
      return std::unexpected(win32::StartFailure{code, win32::error_text(code)});
    };
    auto parts = std::make_unique<Parts>();
    parts->detached = command.detached;

    auto child_in =
        command.input == ProcessCommand::Input::pipe ? open_input_pipe(parts->input) : open_null(GENERIC_READ);
    if (!child_in) return failure(child_in.error());
    // Our copies of the child's ends close when this attempt returns. If we kept a write end, its
    // pipe would not report that every writer has gone.
    std::array<OwnedHandle, 2> child_out;
    for (std::size_t i = 0; i < 2; ++i) {
      auto end =
          command.output == ProcessCommand::Output::capture ? open_pipe(parts->readers[i]) : open_null(GENERIC_WRITE);
      if (!end) return failure(end.error());
      child_out[i] = std::move(*end);
    }

    // The attribute list stores a pointer to this array, not a copy, so the array must live until
    // CreateProcessW has returned.
    std::array<HANDLE, 3> inherited{child_in->handle, child_out[0].handle, child_out[1].handle};
    SIZE_T list_size = 0;
    // Fails on purpose and only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<std::byte> list_storage(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return system_failure();
    // Declared after list_storage, so the list is deleted before its memory is freed on each way
    // out.
    struct ListCleanup {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~ListCleanup() { DeleteProcThreadAttributeList(list); }
    } cleanup{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
      return system_failure();
    }

    STARTUPINFOEXW startup{};
    // The size of the extended structure, to match EXTENDED_STARTUPINFO_PRESENT; the attribute
    // list lies past the plain STARTUPINFOW.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in->handle;
    startup.StartupInfo.hStdOutput = child_out[0].handle;
    startup.StartupInfo.hStdError = child_out[1].handle;
    startup.lpAttributeList = list;

    const DWORD flags =
        command.creation_flags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    // For a bare name such as tool.exe the null application name makes CreateProcessW take the
    // program from the command line and search for it. A given path is used as it stands.
    const bool bare_name = !command.program.has_parent_path();
    const std::wstring working_dir = command.working_dir ? command.working_dir->native() : std::wstring();
    std::wstring command_line = *wide_line;  // CreateProcessW may write to it
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(bare_name ? nullptr : command.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        flags, environment ? environment->data() : nullptr,
                        command.working_dir ? working_dir.c_str() : nullptr, &startup.StartupInfo, &info)) {
      return system_failure();
    }
    OwnedHandle thread(info.hThread);
    parts->process = OwnedHandle(info.hProcess);
    parts->pid = info.dwProcessId;

    if (!command.detached) {
      parts->job = OwnedHandle(CreateJobObjectW(nullptr, nullptr));
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!parts->job ||
          !SetInformationJobObject(parts->job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
          !AssignProcessToJobObject(parts->job.handle, parts->process.handle)) {
        // The reason is read before the calls below can overwrite it. The child is still suspended
        // here, so it is ended without having run any of its own code.
        const std::string why = process_error_text();
        TerminateProcess(parts->process.handle, 1);
        WaitForSingleObject(parts->process.handle, INFINITE);
        parts->reaped = true;
        return failure(fmt::format("cannot put the process into a job: {}", why));
      }
    }
    ResumeThread(thread.handle);
    return parts;
  };
  auto parts = win32::start_with_attempts(start_once);
  if (!parts) return std::unexpected(std::move(parts.error().text));
  return Child(std::move(*parts));
}

std::uint32_t Child::id() const { return parts_->pid; }

bool Child::has_input() const { return static_cast<bool>(parts_->input); }

// Blocks while the pipe is full and the child does not read. 100000 bytes are offered as 65536 and
// then the rest; after an error part of the input may already have been delivered.
std::expected<void, std::string> Child::write_input(std::string_view bytes) {
  if (!parts_->input) return std::unexpected("the process has no open standard input");
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), pipe_buffer));
    DWORD wrote = 0;
    if (!WriteFile(parts_->input.handle, bytes.data(), chunk, &wrote, nullptr)) {
      return std::unexpected(process_error_text());
    }
    bytes.remove_prefix(wrote);
  }
  return {};
}

// This is how the child sees the end of its input; a later write_input returns an error.
void Child::close_input() { parts_->input.reset(); }

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() { return parts_->check_exit(); }

// Collects output for up to slot, returning sooner when the last pipe closes or the process ends,
// so the caller can react to either. It reports nothing itself: the caller asks output_closed,
// try_wait or the take functions.
void Child::pump_output(std::chrono::milliseconds slot) {
  const auto deadline = Clock::now() + slot;
  for (;;) {
    // Rounded up, so 0.4 ms left waits 1 ms; rounded down it would be 0 and end the slot early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const bool was_open = parts_->any_pipe_open();
    const bool had_ended = parts_->end_seen;
    if (!parts_->wait_once(static_cast<DWORD>(left.count()))) break;
    if ((was_open && !parts_->any_pipe_open()) || (!had_ended && parts_->end_seen)) break;
  }
  // Picks up what has already arrived, without waiting. A pipe may stay open after the process
  // ends if a descendant holds it, so its closing is not waited for.
  for (int reads = 0; reads < drain_reads_after_slot && parts_->any_pipe_open(); ++reads) {
    if (!parts_->wait_once(0)) break;
  }
}

bool Child::output_closed() const { return !parts_->any_pipe_open(); }
// Leaves the buffer empty, and as the limit is compared with the bytes held, taking them makes
// room for new reads.
std::string Child::take_stdout() { return std::exchange(parts_->readers[0].data, {}); }
std::string Child::take_stderr() { return std::exchange(parts_->readers[1].data, {}); }
void Child::limit_output(std::uint64_t bytes) {
  // Applies to each stream on its own. A reader over its limit starts no more reads, so a child
  // that goes on writing blocks once the pipe is full.
  for (auto& reader : parts_->readers) reader.limit = bytes;
}
bool Child::output_over_limit() const { return parts_->readers[0].full() || parts_->readers[1].full(); }

// The open process handle keeps the id from being reused, so taskkill cannot hit a stranger. The
// last call also covers a detached child, which has no job. Ending is not waited for here; reap
// does that.
void Child::kill_tree() {
  if (parts_->reaped) return;
  // taskkill while the root still exists, so it can still find the root's
  // descendants; the job then takes whatever is left in it.
  run_taskkill(parts_->pid);
  if (parts_->job) TerminateJobObject(parts_->job.handle, 1);
  TerminateProcess(parts_->process.handle, 1);
}

// Waits without a limit, so the process must have ended or been killed. It does not record the
// exit status: try_wait must come first, as in run_launcher, or it will give nullopt from then on.
// Output already read can still be taken.
void Child::reap() {
  if (parts_->reaped) return;
  WaitForSingleObject(parts_->process.handle, INFINITE);
  for (auto& reader : parts_->readers) reader.cancel();
  parts_->reaped = true;
}

std::optional<std::filesystem::path> system_program_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    // On success this is the length without the terminator, 19 for C:\Windows\System32. If the
    // buffer is too small it is the size needed with the terminator, so the loop grows to it and
    // asks again.
    const UINT got = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (got == 0) return std::nullopt;
    if (got < folder.size()) {
      folder.resize(got);
      return std::filesystem::path(folder);
    }
    folder.resize(got);
  }
}

}  // namespace tvq::platform
