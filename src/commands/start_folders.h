#pragma once
// The folders the file and folder dialogs open in. Each answers a folder
// that exists now when it can, and never fails.

#include <filesystem>

namespace tvq::commands {

// `given` when it is an existing folder, else its parent when that is one,
// else `install_root` (the settings' installRoot).
std::filesystem::path picker_initial_dir(const std::filesystem::path& given,
                                         const std::filesystem::path& install_root);

// "$HOME/Downloads" (else "%USERPROFILE%\Downloads") when it is an existing
// folder, else the current folder, else ".".
std::filesystem::path downloads_dir();

// "/Applications" when it exists, else "$HOME/Applications", else the
// current folder, else "/".
std::filesystem::path mac_applications_dir();

}  // namespace tvq::commands
