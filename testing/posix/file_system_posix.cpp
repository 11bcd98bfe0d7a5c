/*
 * Sets up the permission, link and age conditions that file tests need. A denied folder has mode 0
 * for as long as its object lives. Root passes mode checks through capabilities, so for root the
 * constructor also takes those from the calling thread, and the destructor gives them back before
 * it reopens the folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "testing/file_system.h"

namespace tvq::testing {

namespace fs = std::filesystem;

std::string missing_file_reason() { return std::make_error_code(std::errc::no_such_file_or_directory).message(); }

bool only_owner_can_access(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return false;
  // A folder must be exactly 0700 and anything else exactly 0600, so 0400 fails just as 0644 does.
  // stat follows a symlink, so the target is what gets judged.
  return (info.st_mode & 0777) == (S_ISDIR(info.st_mode) ? 0700 : 0600);
}

bool make_symlink(const fs::path& target, const fs::path& link, bool folder) {
  std::error_code ec;
  if (folder) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
}

void set_age(const fs::path& path, std::chrono::system_clock::duration age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

namespace {

#if defined(__linux__)
// Capabilities are per thread: only the calling thread loses the override.
bool set_file_override(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const std::uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  // Switching on adds back only bits that are still permitted. Dropping leaves the permitted set
  // alone, and that is what lets the destructor undo the constructor.
  data[0].effective = on ? (data[0].effective | (bits & data[0].permitted)) : (data[0].effective & ~bits);
  return ::syscall(SYS_capset, &header, data) == 0;
}
#else
// Root cannot shed its override here, so the constructor returns before it sets active_.
bool set_file_override(bool) { return ::geteuid() != 0; }
#endif

}  // namespace

DeniedFolder::DeniedFolder(fs::path folder) : folder_(std::move(folder)) {
  if (::chmod(folder_.c_str(), 0) != 0) return;
  if (::geteuid() == 0) {
    dropped_override_ = set_file_override(false);
    if (!dropped_override_) return;
  }
  active_ = true;
}

DeniedFolder::~DeniedFolder() {
  if (dropped_override_) set_file_override(true);
  ::chmod(folder_.c_str(), 0700);
}

}  // namespace tvq::testing
