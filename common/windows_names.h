#pragma once
// Names Windows cannot hold as files, judged the same on every platform: an
// archive unpacked here may be unpacked on Windows next, and a name that
// means a device there (writes to "NUL" vanish, "CON" reaches the console)
// or that Windows shortens (a trailing dot or space is dropped, so "a." and
// "a" are the same file) must be refused wherever it is met.

#include <optional>
#include <string_view>

namespace tvq::common {

// One path component: true for a device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-COM9, LPT0-LPT9 and COM/LPT with a superscript 1, 2 or 3),
// in any letter case, alone or before an extension, with or without spaces
// before the dot ("nul.txt", "Com1 .log"); and for a name that ends in a
// dot or a space, "." and ".." included. UTF-8 bytes; nothing is decoded.
bool is_reserved_windows_name(std::string_view component);

// The first component of a relative path ("/" and "\" both separate;
// empty, "." and ".." components are the caller's to judge and are passed
// over) that is_reserved_windows_name refuses; nothing when all can be held.
std::optional<std::string_view> first_reserved_windows_component(std::string_view path);

}  // namespace tvq::common
