#pragma once
// A whole-file, exclusive, non-waiting lock on a file that every manager
// instance opens. The lock belongs to this one open file: a second opening
// of the same file, in this process or another, is refused while it is held,
// and the system drops it when the holder exits. Child processes never
// inherit the opened file, so a program the manager starts cannot keep the
// lock alive.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvq::platform {

enum class LockAttempt : std::uint8_t { Acquired, HeldElsewhere };

class LockFile {
 public:
  // Opens for reading and writing, creating the file (owner-only) when it is
  // missing and never truncating it; a link in the file's place is refused
  // (POSIX). The folder must exist. Errors are the system's display text.
  static std::expected<LockFile, std::string> open(const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Closing releases a lock still held.
  ~LockFile();

  // Taking the lock again while this opening already holds it succeeds.
  std::expected<LockAttempt, std::string> try_lock();
  std::expected<void, std::string> unlock();

  // Empties the file and writes `text` from offset 0; stops at the first
  // failing step.
  std::expected<void, std::string> rewrite(std::string_view text);

 private:
  explicit LockFile(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::intptr_t handle_;  // descriptor or system handle
  // Windows locks are not re-entrant: a second lock through the holding
  // handle would fail, so the Windows implementation remembers its own.
  bool locked_ = false;
};

}  // namespace tvq::platform
