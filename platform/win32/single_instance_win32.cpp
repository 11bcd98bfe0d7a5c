// One running instance per user on Windows. The names carry the user's SID
// and live in the session's own namespace; every object is created with a
// DACL that admits the user alone, so nothing another user can open:
// - a mutex, whose existence marks the primary instance;
// - a named pipe (its first instance created exclusively), on which the
//   primary takes a later start's message and acknowledges it;
// - an event the primary sets once its pipe exists, which a later start
//   waits on, so a start racing the primary's own does not give up.
// A later start also checks that the pipe's server runs as the same user.

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/single_instance.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/owner_only.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

using win32::OwnedHandle;

constexpr DWORD server_io_limit_ms = 2000;
constexpr DWORD client_io_limit_ms = 5000;
// How long a later start waits for a primary that is still starting.
constexpr DWORD ready_limit_ms = 10000;

std::string failure(std::string_view what) { return fmt::format("{}: {}", what, win32::error_text(GetLastError())); }

struct Names {
  std::wstring mutex;
  std::wstring ready;
  std::wstring pipe;
};

std::expected<Names, std::string> names_for(const std::string& app_id) {
  auto sid = win32::current_user_sid();
  if (!sid) return std::unexpected(fmt::format("cannot read the user's SID: {}", win32::error_text(sid.error().value())));
  auto id = win32::to_utf16(app_id);
  if (!id) return std::unexpected(id.error());
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring base = *id + L"." + *sid;
  return Names{L"Local\\" + base + L".instance", L"Local\\" + base + L".instance-ready",
               L"\\\\.\\pipe\\" + base + L"." + std::to_wstring(session) + L".instance"};
}

// Moves `size` bytes through an overlapped handle, giving up after
// `limit_ms` without progress; false on failure or end of data.
bool transfer(HANDLE handle, bool writing, char* data, std::size_t size, DWORD limit_ms) {
  const OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return false;
  while (size > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.handle;
    ResetEvent(done.handle);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 64 * 1024));
    const BOOL started = writing ? WriteFile(handle, data, chunk, nullptr, &overlapped)
                                 : ReadFile(handle, data, chunk, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    DWORD moved = 0;
    if (WaitForSingleObject(done.handle, limit_ms) != WAIT_OBJECT_0) {
      CancelIoEx(handle, &overlapped);
      GetOverlappedResult(handle, &overlapped, &moved, TRUE);
      return false;
    }
    if (!GetOverlappedResult(handle, &overlapped, &moved, FALSE) || moved == 0) return false;
    data += moved;
    size -= moved;
  }
  return true;
}

bool write_all(HANDLE handle, std::string_view bytes, DWORD limit_ms) {
  std::string copy(bytes);
  return transfer(handle, true, copy.data(), copy.size(), limit_ms);
}

std::string frame_of(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return frame + body;
}

class PipeInstanceChannel final : public InstanceChannel {
 public:
  PipeInstanceChannel(OwnedHandle mutex, OwnedHandle ready, OwnedHandle pipe, std::function<void(InstanceMessage)> on_message)
      : mutex_(std::move(mutex)), ready_(std::move(ready)), pipe_(std::move(pipe)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), on_message_(std::move(on_message)),
        thread_([this] { serve(); }) {}

  ~PipeInstanceChannel() override {
    SetEvent(stop_.handle);
    thread_.join();
    // A later start must not find the mark of a channel that is going.
    ResetEvent(ready_.handle);
  }

 private:
  void serve() {
    const OwnedHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    int failures = 0;
    while (connected && failures < 100) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = connected.handle;
      ResetEvent(connected.handle);
      bool ok = ConnectNamedPipe(pipe_.handle, &overlapped) != FALSE;
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      if (error == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {stop_.handle, connected.handle};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          CancelIoEx(pipe_.handle, &overlapped);
          DWORD ignored = 0;
          GetOverlappedResult(pipe_.handle, &overlapped, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        ok = GetOverlappedResult(pipe_.handle, &overlapped, &ignored, FALSE) != FALSE;
      } else {
        ok = error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED;
      }
      if (WaitForSingleObject(stop_.handle, 0) == WAIT_OBJECT_0) return;
      if (ok) {
        failures = 0;
        handle_client();
      } else {
        ++failures;
      }
      DisconnectNamedPipe(pipe_.handle);
    }
  }

  void handle_client() {
    char header[4];
    if (!transfer(pipe_.handle, false, header, sizeof header, server_io_limit_ms)) return;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    if (length > max_instance_message_bytes) return;
    std::string body(length, '\0');
    if (!transfer(pipe_.handle, false, body.data(), body.size(), server_io_limit_ms)) return;
    auto message = decode_instance_message(body);
    if (!message) return;
    if (!write_all(pipe_.handle, "1", server_io_limit_ms)) return;
    // Disconnecting drops what the client has not read yet: wait until it
    // has taken the acknowledgement and closed its end.
    char end = 0;
    (void)transfer(pipe_.handle, false, &end, 1, server_io_limit_ms);
    on_message_(std::move(*message));
  }

  OwnedHandle mutex_;
  OwnedHandle ready_;
  OwnedHandle pipe_;
  OwnedHandle stop_;
  std::function<void(InstanceMessage)> on_message_;
  std::thread thread_;
};

// The pipe's server must run as this user: a name can be taken by anyone
// who got there first.
std::expected<void, std::string> check_server(HANDLE pipe) {
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server)) return std::unexpected(failure("cannot identify the running instance"));
  const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  if (!process) return std::unexpected(failure("cannot open the running instance"));
  auto theirs = win32::process_user_sid(process.handle);
  auto mine = win32::current_user_sid();
  if (!theirs || !mine || *theirs != *mine) {
    return std::unexpected(std::string("the instance channel belongs to another user"));
  }
  return {};
}

std::expected<void, std::string> hand_over(const Names& names, HANDLE ready, const InstanceMessage& mine) {
  const std::string body = encode_instance_message(mine);
  if (body.size() > max_instance_message_bytes) return std::unexpected(std::string("arguments too large to hand over"));
  if (WaitForSingleObject(ready, ready_limit_ms) != WAIT_OBJECT_0) {
    return std::unexpected(std::string("no running instance answered"));
  }
  OwnedHandle pipe;
  for (int attempt = 0; attempt < 10 && !pipe; ++attempt) {
    pipe = OwnedHandle(CreateFileW(names.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    // Busy with another start: wait for the primary to take the next one.
    if (GetLastError() != ERROR_PIPE_BUSY) return std::unexpected(failure("cannot reach the running instance"));
    if (!WaitNamedPipeW(names.pipe.c_str(), client_io_limit_ms)) {
      return std::unexpected(failure("the running instance is busy"));
    }
  }
  if (!pipe) return std::unexpected(std::string("the running instance is busy"));
  if (auto same_user = check_server(pipe.handle); !same_user) return same_user;
  char ack = 0;
  if (!write_all(pipe.handle, frame_of(body), client_io_limit_ms) ||
      !transfer(pipe.handle, false, &ack, 1, client_io_limit_ms) || ack != '1') {
    return std::unexpected(std::string("the running instance did not take the arguments"));
  }
  return {};
}

}  // namespace

std::expected<InstanceRole, std::string> acquire_single_instance(const std::string& app_id, const InstanceMessage& mine,
                                                               std::function<void(InstanceMessage)> on_message) {
  auto names = names_for(app_id);
  if (!names) return std::unexpected(names.error());
  auto descriptor = win32::user_only_object_descriptor();
  if (!descriptor) {
    return std::unexpected(fmt::format("cannot build the channel's security: {}", win32::error_text(descriptor.error().value())));
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};

  OwnedHandle ready(CreateEventW(&security, TRUE, FALSE, names->ready.c_str()));
  if (!ready) return std::unexpected(failure("cannot open the instance event"));
  OwnedHandle mutex(CreateMutexW(&security, FALSE, names->mutex.c_str()));
  if (!mutex) return std::unexpected(failure("cannot open the instance mutex"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    mutex.reset();
    auto handed = hand_over(*names, ready.handle, mine);
    if (!handed) return InstanceRole{nullptr, handed.error()};
    return InstanceRole{};
  }
  // A channel that ended without clearing its mark (the process died).
  ResetEvent(ready.handle);
  OwnedHandle pipe(CreateNamedPipeW(names->pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                               4096, 0, &security));
  if (!pipe) return std::unexpected(failure("cannot create the instance pipe"));
  SetEvent(ready.handle);
  return InstanceRole{std::make_unique<PipeInstanceChannel>(std::move(mutex), std::move(ready), std::move(pipe),
                                                            std::move(on_message)),
                      std::nullopt};
}

InstanceMessage current_instance_message() {
  InstanceMessage message;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args != nullptr) {
    for (int i = 0; i < count; ++i) {
      // A lone surrogate cannot cross into UTF-8; such an argument is
      // handed on empty rather than guessed at.
      message.args.push_back(win32::to_utf8(args[i]).value_or(std::string()));
    }
    LocalFree(args);
  }
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring cwd(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, cwd.data());
    cwd.resize(length);
    message.cwd = win32::to_utf8(cwd).value_or(std::string());
  }
  return message;
}

}  // namespace tvq::platform
