#pragma once
// A helper program run by a test, with a pipe on its standard input and one
// on its standard output. The child sees end of input when the test lets go
// of it (or dies), so a helper that waits on its input never outlives the
// test. One implementation per platform (testing/posix, testing/win32).
//
// On Windows the child inherits every inheritable handle of the test, as a
// program started without a handle list would: the tests that check that
// our files are not inherited rely on it. Start children from one thread at
// a time, or one child's pipe ends can leak into another.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvq::testing {

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its line feed (and carriage return);
  // nothing on end of output or after `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms = 20000);

  // Sends `line` and a line feed to its standard input; false once the
  // child stopped reading (it ended).
  bool write_line(const std::string& line);

  // Kills it and waits for its end; nothing to do once it has ended.
  void kill();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Runs a program to its end with standard input read from `input`, standard
// output written to `output` (created or emptied) and standard error
// discarded; its exit code. Throws std::runtime_error when it cannot start.
int run_with_files(const std::vector<std::string>& argv, const std::filesystem::path& input,
                   const std::filesystem::path& output);

}  // namespace tvq::testing
