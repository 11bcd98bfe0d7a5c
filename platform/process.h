#pragma once
// Child processes started from an argument vector, never a shell string. A
// child gets its own process tree boundary so that it and everything it
// starts can be ended together:
// - POSIX: a new process group. Its end is noticed without reaping it, so the
//   group id stays reserved until `reap` and the whole group can still be
//   killed after the leader has exited. Descendants that leave the group
//   (setsid, setpgid) escape `kill_tree`.
// - Windows: a Job Object with kill-on-close (unless `detached`); the child
//   inherits only its own standard handles.
// One implementation per platform (posix/process_posix.cpp,
// win32/process_win32.cpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvq::platform {

// Windows' CREATE_NO_WINDOW: a console program gets no console window.
// Creation flags are ignored on other platforms.
inline constexpr std::uint32_t create_no_window = 0x08000000;

struct ProcessCommand {
  // A path, or a bare name looked up through the search path.
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8, without the program itself
  // Windows only: the command line after the program, as it stands, in
  // place of `args` (for cmd.exe, whose parsing rules differ from the C
  // runtime's; see batch_file_arguments). Refused elsewhere.
  std::optional<std::string> verbatim_arguments;
  // Changes to the inherited environment: a value sets, nothing removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> working_dir;
  std::uint32_t creation_flags = 0;  // Windows only
  enum class Output : std::uint8_t { capture, discard } output = Output::capture;
  // Standard input: the null device, or a pipe the caller writes through
  // `write_input` and then closes.
  enum class Input : std::uint8_t { null, pipe } input = Input::null;
  // The program may outlive its handle: on Windows it is put in no
  // kill-on-close job; on POSIX a dropped handle reaps it in the background
  // when it ends. Otherwise dropping the handle of a running child kills its
  // tree.
  bool detached = false;
};

struct ExitStatus {
  // The platform's 32-bit exit code; nothing when a signal ended the child.
  std::optional<std::int32_t> code;
  // The signal that ended it (POSIX only).
  std::optional<int> signal;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Child {
 public:
  // Starts the program; the error is the operating system's text.
  static std::expected<Child, std::string> start(const ProcessCommand& command);

  // A moved-from handle may only be destroyed or assigned to.
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  std::uint32_t id() const;

  // True while a piped standard input is still open on our side.
  bool has_input() const;
  // Writes all of `bytes` to the piped standard input (interrupted writes
  // are retried). Meant for small inputs that fit the pipe's buffer: it
  // blocks while the child does not read. A child that has already closed
  // its input gives an error, never a signal.
  std::expected<void, std::string> write_input(std::string_view bytes);
  // Closes our end, so the child sees the end of its input.
  void close_input();

  // Without waiting: nothing while it runs, its status once it has ended.
  // The child stays unreaped until `reap`.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();

  // Moves what the captured pipes hold into the output buffers, waiting up
  // to `slot` for more. Returns early when both pipes reach their end (or,
  // where the platform tells, when the child ends), so a finished child is
  // noticed at once.
  void pump_output(std::chrono::milliseconds slot);
  // True once both captured pipes have reached their end (always true for
  // discarded output).
  bool output_closed() const;
  std::string take_stdout();
  std::string take_stderr();
  // From now on each captured stream keeps at most `bytes` + 1 bytes: a
  // stream that reaches that is read no further (its writer blocks) and
  // `output_over_limit` turns true.
  void limit_output(std::uint64_t bytes);
  bool output_over_limit() const;

  // Ends the child and its descendants at once; failures are ignored. The
  // child is not reaped.
  void kill_tree();
  // Waits for the child's end and releases it; nothing to do afterwards.
  void reap();

 private:
  struct Parts;
  explicit Child(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The folder of the operating system's own programs (Windows: System32 as
// GetSystemDirectoryW names it); nothing where there is no such folder.
std::optional<std::filesystem::path> system_program_folder();

}  // namespace tvq::platform
