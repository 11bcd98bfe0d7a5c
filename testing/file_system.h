#pragma once
// File-system steps that tests need and that differ per platform.

#include <chrono>
#include <filesystem>
#include <string>

namespace tvq::testing {

// True when only the current user may open the file: mode 0600 on POSIX
// (0700 for a folder); on
// Windows a protected DACL with one entry, full access for the current user.
// Wine reports a DACL made from the Unix mode instead of the one set (a test
// that checks this skips under Wine).
bool only_owner_can_access(const std::filesystem::path& path);

// Creates a symbolic link at `link` to `target` (a folder when `folder`).
// False where the test cannot have one: Windows without the right to create
// links, and Wine, whose links Windows programs do not see as links.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool folder);

// The system's reason for a file that is not there, as the platform's file
// readers report it: ENOENT's text on POSIX, ERROR_FILE_NOT_FOUND's on
// Windows.
std::string missing_file_reason();

// Sets the entry's modification time to `age` before now; folders too
// (std::filesystem cannot on Windows).
void set_age(const std::filesystem::path& path, std::chrono::system_clock::duration age);

// While alive, `folder` denies this thread entry: mode 0 on POSIX, and a
// thread running as root gives up, for itself only, the right to pass over
// that. `active()` is false where the test cannot have it (Windows, where
// Wine grants every access anyway); such a test skips.
class DeniedFolder {
 public:
  explicit DeniedFolder(std::filesystem::path folder);
  ~DeniedFolder();
  DeniedFolder(const DeniedFolder&) = delete;
  DeniedFolder& operator=(const DeniedFolder&) = delete;
  bool active() const { return active_; }

 private:
  std::filesystem::path folder_;
  bool active_ = false;
  bool dropped_override_ = false;
};

}  // namespace tvq::testing
