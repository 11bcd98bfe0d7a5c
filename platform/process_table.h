#pragma once
// The system's table of running processes: list them, open one by id, read
// the file its image was started from, ask whether it has ended without
// waiting, ask it to close, end it. One implementation per platform
// (linux/process_table_linux.cpp, win32/process_table_win32.cpp).
// - Linux: /proc, a pidfd per opened process (so a reused id never reaches
//   another program), SIGTERM as the polite close, SIGKILL as the forced end.
//   An image removed since the start reads with the kernel's " (deleted)".
// - Windows: a Toolhelp snapshot, OpenProcess with SYNCHRONIZE and
//   PROCESS_QUERY_LIMITED_INFORMATION (and PROCESS_TERMINATE where granted),
//   WM_CLOSE posted to the process's top-level windows, TerminateProcess.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvq::platform {

// Why the table could not be read, and at which step.
struct ProcessListError {
  enum class Step : std::uint8_t { Snapshot, First, Next };
  Step step = Step::Snapshot;
  std::string os_text;
};

// Every process id of the table, in the table's order.
std::expected<std::vector<std::uint32_t>, ProcessListError> list_process_ids();

struct ZeroWait {
  enum class Kind : std::uint8_t { Exited, Running, Failed, Unexpected };
  Kind kind = Kind::Running;
  std::uint32_t status = 0;  // Unexpected: the raw status of the wait
};

// One opened process. Closing the handle (dropping it) never affects the
// process.
class OpenedProcess {
 public:
  // Opened for waiting and reading its image; with `terminate`, also for
  // ending it. Nothing when the system refuses (gone, not ours).
  static std::optional<OpenedProcess> open(std::uint32_t pid, bool terminate);

  OpenedProcess(OpenedProcess&&) noexcept;
  OpenedProcess& operator=(OpenedProcess&&) noexcept;
  ~OpenedProcess();

  std::uint32_t pid() const { return pid_; }
  // Whether `terminate` can work on this handle.
  bool can_terminate() const { return can_terminate_; }
  // The full path of its image; nothing when it cannot be read.
  std::optional<std::filesystem::path> image_path() const;
  ZeroWait wait_zero() const;
  // Asks the program to close as a user would (posted, never waited on).
  void request_close() const;
  // Ends it at once with `exit_code` (Windows; POSIX ends it by SIGKILL).
  std::expected<void, std::string> terminate(std::uint32_t exit_code) const;

 private:
  OpenedProcess(std::uint32_t pid, std::intptr_t native, bool can_terminate)
      : pid_(pid), native_(native), can_terminate_(can_terminate) {}
  void release();
  std::uint32_t pid_ = 0;
  std::intptr_t native_ = -1;  // pidfd, or the HANDLE's value
  bool can_terminate_ = false;
};

}  // namespace tvq::platform
