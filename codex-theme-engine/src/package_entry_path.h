#pragma once
// Where an archive entry lands inside a package's staging folder. Stored
// names are outside input read the Windows way on every OS: drive, UNC and
// root prefixes are dropped, `.` is dropped and `..` may only climb back out
// of what the name itself went into. What is left must still be a plain
// relative path, which refuses the drive-relative `C:b` that the joining can
// produce, and hold no name that Windows takes for a device or shortens
// ("NUL", "con.css", "a.") on any OS: a skin must unpack the same everywhere.

#include <optional>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/relative_path.h"

namespace tvq::theme {

// The kept components, or nothing for a refused name (a NUL, a `..` with
// nothing left to remove). A component beginning with a drive designator
// replaces everything kept before it, as joining Windows paths does.
std::optional<RelativePath> enclosed_entry_name(std::string_view stored);

// The entry's relative path, or nothing when the name is refused.
std::optional<RelativePath> package_entry_path(std::string_view stored);

// The names joined with `\`, as messages show an entry's path on every OS.
std::string entry_path_text(const RelativePath& path);

}  // namespace tvq::theme
