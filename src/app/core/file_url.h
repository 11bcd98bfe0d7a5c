#pragma once
// File URLs turned into paths (RFC 8089): a file dialog may hand back a URL
// instead of a path for some entries. An empty host or "localhost" names
// this machine; on Windows another host names a UNC share. Anything else
// (another scheme, a remote host elsewhere) is not a path.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_pickers.h"

namespace tvq::app {

enum class FileUrlStyle { Posix, Windows };

// The style of the machine the dialogs run on.
inline constexpr FileUrlStyle native_file_url_style =
    std::filesystem::path::preferred_separator == '\\' ? FileUrlStyle::Windows : FileUrlStyle::Posix;

inline constexpr std::string_view url_not_a_path_text = "URL is not a valid path";

// The path's text: UTF-8 on Windows, the name's bytes elsewhere. Fails with
// "URL is not a valid path".
std::expected<std::string, std::string> file_url_path_text(std::string_view url, FileUrlStyle style);

// A plain path as it is; a URL through the rule above.
std::expected<std::filesystem::path, std::string> picked_entry_path(
    const platform::PickedEntry& entry, FileUrlStyle style = native_file_url_style);

}  // namespace tvq::app
