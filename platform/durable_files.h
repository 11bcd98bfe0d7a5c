#pragma once
// The file steps of a crash-safe replace: write and flush a new file, keep a
// second name for an existing file, move one name over another, and flush a
// folder's entries. Each returns the operating system's error, or an empty
// error_code on success.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace tvq::platform {

// OwnerOnly: readable and writable by the user alone (secrets).
enum class FileAccess : std::uint8_t { Normal, OwnerOnly };

// Creates or truncates the file, writes every byte and flushes it to the
// device before closing.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access);

// The same, telling on failure which step failed (closing counts as the
// flush: it can report a delayed write error).
enum class WriteStep : std::uint8_t { Create, Write, Flush };
std::error_code write_new_file_by_step(const std::filesystem::path& path, std::string_view bytes,
                                       FileAccess access, WriteStep& failed_step);
// The same, calling `entering` just before each step begins (tests stop the
// process between the steps).
std::error_code write_new_file_by_step(const std::filesystem::path& path, std::string_view bytes,
                                       FileAccess access, WriteStep& failed_step,
                                       const std::function<void(WriteStep)>& entering);

// Creates the file only where no entry has its name (an existing one gives
// an error equal to std::errc::file_exists) and writes the bytes, unflushed.
// Only the creation is reported: a lock file that names its owner serves
// even when the write fails.
std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                FileAccess access);

// Gives the existing file `from` the new name `to` as well: a hard link
// where the file system allows one, otherwise a flushed copy. OwnerOnly
// always makes a flushed owner-only copy (a link would keep whatever mode
// the file has). `to` must not exist. A missing `from` gives
// no_such_file_or_directory; a copy of anything but a regular file is
// refused at once (a pipe never holds it).
std::error_code link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                             FileAccess access);

// Atomically replaces `to` with `from`; afterwards `from` is gone.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

std::error_code remove_file(const std::filesystem::path& path);

// Makes renames and new entries in the folder durable (nothing to do where
// the system keeps them durable itself).
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace tvq::platform
