#pragma once
// Pieces of the freedesktop.org files the Linux seams write: the XDG base
// folders and the quoting of a desktop entry's Exec key.

#include <filesystem>
#include <string>
#include <string_view>

namespace tvq::platform::xdg {

// $variable when it holds an absolute path (a relative one is ignored, as
// the base-directory rules say), else `fallback_under_home` in the home
// folder; empty when neither is known.
std::filesystem::path base_folder(std::string_view variable, const std::filesystem::path& fallback_under_home);

// One argument of an Exec value as the entry's file holds it: quoted, with
// the characters the Exec rules reserve escaped, "%" doubled so it is no
// field code, and then escaped once more as a string value.
std::string exec_argument(std::string_view text);

}  // namespace tvq::platform::xdg
