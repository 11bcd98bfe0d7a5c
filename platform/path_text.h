#pragma once
// Paths cross into and out of text (records, logs, the environment) as UTF-8
// on every platform. `fs::path(std::string)` and `path.string()` promise no
// encoding: on Windows the narrow side is the ANSI code page, and a name that
// does not convert throws.

#include <filesystem>
#include <string>
#include <string_view>

namespace tvq::platform {

// Never throws. On Windows a malformed UTF-8 sequence becomes U+FFFD (it
// names no file the user made); our JSON reader and env_var only hand out
// valid UTF-8.
std::filesystem::path path_from_utf8(std::string_view text);

// Never throws. On Windows a lone surrogate in a name becomes U+FFFD: no
// UTF-8 text can carry it.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tvq::platform
