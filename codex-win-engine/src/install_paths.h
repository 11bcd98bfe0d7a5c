#pragma once
// Whether two paths name the same Codex install folder, or one lies inside
// it, the way Windows sees it: links resolved, either slash, any case, with
// or without the \\?\ prefix or trailing separators. Pure text rules after
// the resolution, so the same answers hold whatever the build's platform.

#include <filesystem>
#include <string>

namespace tvq::win_engine {

// The path resolved through the file system when it can be (else as given),
// as UTF-8 with unrepresentable characters replaced, '/' turned into '\',
// fully lower-cased, the \\?\ (and \\?\UNC\) prefix and trailing '\' removed.
std::string normalize_install_path(const std::filesystem::path& path);

// Never true for an empty path.
bool same_install_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder itself or anything below it; "C:\CodexX" is not inside "C:\Codex".
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tvq::win_engine
