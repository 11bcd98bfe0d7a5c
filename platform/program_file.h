#pragma once
// The running program's own file, putting a new one in its place, and
// starting it again. On Linux a manager update package is the program file
// itself: it replaces the running file atomically and runs from the next
// start. The Windows hand-over of an update (start the downloaded
// installer, then end this process) belongs behind the same seam and is not
// built yet; on Windows only the program's path and the restart are.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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
// download, the signature check and the copy over the program, reads this
// same open file; its name is never opened again.
class PackageFile {
 public:
  static std::expected<PackageFile, std::error_code> create(const std::filesystem::path& path);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  std::error_code append(std::string_view bytes);
  // Up to `size` bytes from `offset`; 0 at the end.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, char* buffer,
                                                      std::size_t size) const;

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  friend std::error_code replace_program_file(const PackageFile& package,
                                              const std::filesystem::path& program);
  int fd_ = -1;
};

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
