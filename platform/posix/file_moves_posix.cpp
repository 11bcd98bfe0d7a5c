/*
 * Renames entries and removes folder trees; an empty result means success, otherwise it carries
 * the system's code and message.
 */
#include "platform/file_moves.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tvq::platform {

namespace fs = std::filesystem;

std::optional<FileMoveError> rename_entry(const fs::path& source, const fs::path& destination) {
  if (std::rename(source.c_str(), destination.c_str()) == 0) return std::nullopt;
  const int code = errno;
  return FileMoveError{code, std::generic_category().message(code)};
}

// A folder that does not exist counts as removed.
std::optional<FileMoveError> remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return std::nullopt;
  return FileMoveError{ec.value(), ec.message()};
}

// Both codes mean the file is in use right now, so a later try may succeed.
bool is_transient_file_error(int os_code) { return os_code == EBUSY || os_code == ETXTBSY; }

}  // namespace tvq::platform
