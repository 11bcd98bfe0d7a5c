#pragma once
// Journal files in the data folder: where one lives, and the paths it keeps,
// crossing between the journal's UTF-8 text and this system's paths through
// the platform's path text rules only.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "records/journal_records.h"

namespace tvq::app {

inline constexpr std::string_view install_transactions_folder_name = "install-transactions";
inline constexpr std::string_view msix_policy_transactions_folder_name = "msix-policy-transactions";

// "<folder>/<id>.json" once the id has passed as a plain file name: 1 to 128
// ASCII letters, digits, "-", "_" and ".", not beginning with ".". An id
// read from a journal can thus never name a file outside its folder.
std::expected<std::filesystem::path, std::string> journal_file(const std::filesystem::path& folder,
                                                               const records::UncheckedName& id);

// A journal read back is settled by deleting the file its id names, and the
// file may have been edited: the id must be a lower-case version-4 UUID and
// the name of the file it was read from.
std::expected<void, std::string> check_journal_id(const std::filesystem::path& file,
                                                  const records::UncheckedName& id);

// The ".json" files of a journal folder in listing order, taken before any
// is removed; entries that cannot be read are skipped, and a folder that
// cannot be listed has none. Their ".bak" copies are not journals.
std::vector<std::filesystem::path> journal_files_in(const std::filesystem::path& folder);

// Removes a journal file and the ".bak" copy its rewrites left (nothing reads
// that copy; left behind, one would pile up per install). A file already
// gone counts as removed; the error is the journal's own.
std::error_code remove_journal_file(const std::filesystem::path& file);

// The path a journal states, as a path of this system, exactly as written.
// Still unchecked: check it against the managed install before acting.
std::filesystem::path unchecked_path(const records::UncheckedPath& text);

// A path of this system as the text a journal keeps, UTF-8. A POSIX name
// with no UTF-8 form makes the journal's write fail; on Windows a lone
// surrogate becomes U+FFFD (path_text.h).
records::UncheckedPath journal_path_text(const std::filesystem::path& path);

}  // namespace tvq::app
