#pragma once
// The running program's own file, putting a new one in its place, and
// starting it again. On Linux a manager update package is the program file
// itself: it replaces the running file atomically and runs from the next
// start. On Windows the package is the setup program: it is started in its
// hand-over mode and this process ends, so that it can replace the files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tvq::platform {

// The program file this process was started from, as its path was when the
// process began: once the file has been replaced by a rename, the system's
// own answer names the unlinked old file ("<path> (deleted)"), which no
// restart can run. The first call takes the answer, so the program asks
// once at start.
std::optional<std::filesystem::path> running_program_path();

// A package held open from its download to its installation: the file is
// created new (owner-only, never through a link) and everything after the
// download, the signature check and the install, reads this same open file.
// Once `finish_writing` has run, nothing can change, rename or remove it
// until it is closed (Windows: held without write or delete sharing, and
// the setup program is started from that very file).
class PackageFile {
 public:
  static std::expected<PackageFile, std::error_code> create(const std::filesystem::path& path);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  std::error_code append(std::string_view bytes);
  // Ends the writing: called before the signature check reads it back.
  std::error_code finish_writing();
  // Up to `size` bytes from `offset`; 0 at the end.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, char* buffer,
                                                      std::size_t size) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  PackageFile(std::intptr_t native, std::filesystem::path path) : native_(native), path_(std::move(path)) {}
  friend std::error_code replace_program_file(const PackageFile& package,
                                              const std::filesystem::path& program);
  friend std::expected<void, std::string> start_setup_handover(const PackageFile& package,
                                                               const std::filesystem::path& program);
  // A file descriptor, or a Windows HANDLE.
  std::intptr_t native_ = -1;
  std::filesystem::path path_;
};

// The file name a downloaded manager package gets: Windows starts it as a
// program.
std::string_view package_file_name();

// Puts a verified manager package to work for the running program file.
// Linux: replace_program_file; the caller answers and the program restarts
// later. Windows: start_setup_handover, then this process ends with exit
// code 0 (it returns only when the setup program could not start).
std::expected<void, std::string> install_manager_package(const PackageFile& package,
                                                         const std::filesystem::path& program);

// Windows only: starts the package, a setup program, from the file held open as
//   "<package>" /S /HANDOVER=<this process id> /D=<folder of program>
// (its own options: silent; wait for this process to end; install over
// this folder, which comes last and unquoted) outside any job of this
// process, and answers once it runs.
std::expected<void, std::string> start_setup_handover(const PackageFile& package,
                                                      const std::filesystem::path& program);

// Copies the package beside `program` under a temporary name with the
// program's permissions, flushes it, renames it over `program` and flushes
// the folder. `program` is unchanged on failure.
std::error_code replace_program_file(const PackageFile& package, const std::filesystem::path& program);

// Replaces this process by `program` with `args` (the program name first).
// The file is opened and checked first (a regular file this user may run);
// only then does `before_exec` run, to let go of what the new process must
// take over, and the very file checked is run. Returns only on failure:
// `released` says whether `before_exec` ran. Windows has no exec: the
// program starts as a new process and this one ends once it has.
struct ExecFailure {
  std::string error;
  bool released = false;
};
ExecFailure exec_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::function<void()>& before_exec);

}  // namespace tvq::platform
