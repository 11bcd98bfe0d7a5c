/*
 * Renames a folder in one kernel call that refuses an existing destination, instead of checking
 * for one beforehand.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "platform/file_moves.h"

namespace tvq::platform {

// rename(2) would replace an empty folder at the destination.
std::optional<FileMoveError> rename_folder(const std::filesystem::path& source,
                                           const std::filesystem::path& destination) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return std::nullopt;
  }
  // errno is saved first, before building the message can change it.
  const int code = errno;
  return FileMoveError{code, std::generic_category().message(code)};
}

}  // namespace tvq::platform
