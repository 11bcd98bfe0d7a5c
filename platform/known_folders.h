#pragma once
// Where the program keeps its files on this platform. Nothing else computes
// these folders.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvq::platform {

// The application's identifier, which names its log and runtime folders.
inline constexpr std::string_view app_identifier = "com.zorv.tessarin";

// The user's home folder.
std::expected<std::filesystem::path, std::string> home_folder();

// The manager's data folder before any override (settings, provenance,
// journals, staging): Windows roaming AppData "ZORV\Tessarin\data", macOS
// "~/Library/Application Support/com.zorv.Tessarin", Linux
// "$XDG_DATA_HOME/tessarin".
std::expected<std::filesystem::path, std::string> app_data_folder();

// Windows' local application-data folder (%LOCALAPPDATA%); an error on
// platforms that have none.
std::expected<std::filesystem::path, std::string> local_app_data_folder();

// The project's local data folder, which never follows a smoke run's data
// folder (the default skin store lives here): Windows
// "%LOCALAPPDATA%\ZORV\Tessarin\data", macOS
// "~/Library/Application Support/com.zorv.Tessarin", Linux
// "$XDG_DATA_HOME/tessarin" (the same folder as app_data_folder() there).
std::expected<std::filesystem::path, std::string> local_data_folder();

// The project's cache folder: Windows "%LOCALAPPDATA%\ZORV\Tessarin\cache",
// macOS "~/Library/Caches/com.zorv.Tessarin", Linux "$XDG_CACHE_HOME/tessarin"
// (default "~/.cache/tessarin").
std::expected<std::filesystem::path, std::string> local_cache_folder();

// The data folder of the manager's earlier identifiers, moved to
// app_data_folder() once: Windows roaming AppData "hollin07\tessarinapp\data",
// Linux "$XDG_DATA_HOME/tessarinapp".
std::expected<std::filesystem::path, std::string> legacy_app_data_folder();

// The system's temporary folder (TMPDIR on POSIX when it is absolute).
std::filesystem::path temp_folder();

// A folder only this user can enter, for what has no data folder to live
// in (the single-instance channel; staging and the operation lock when the
// data folder is unknown): Linux "$XDG_RUNTIME_DIR/com.zorv.tessarin" when
// XDG_RUNTIME_DIR is absolute, else "<temp>/com.zorv.tessarin-<uid>";
// Windows "%LOCALAPPDATA%\com.zorv.tessarin\runtime". Created (0700) when
// missing. On POSIX it is checked without following links: a link, a file,
// a folder of another user or one others may enter is refused, never used.
std::expected<std::filesystem::path, std::string> private_runtime_folder();

// The log folder: Windows "%LOCALAPPDATA%\com.zorv.tessarin\logs", macOS
// "~/Library/Logs/com.zorv.tessarin", Linux
// "$XDG_DATA_HOME/com.zorv.tessarin/logs".
std::expected<std::filesystem::path, std::string> app_log_folder();

}  // namespace tvq::platform
