#pragma once
// A journal names folders the recovery will rename and delete, and anyone
// may have edited the file. Its paths are acted on only when they have the
// shape the portable install gives them:
//   install  an absolute folder, not a drive root, the home folder (or one
//            holding it) or a system folder;
//   backup   "Codex.rollback-<id>" beside the install;
//   new      inside "<install's parent>/.zorv-tessarin-staging/portable-<id>";
// a macOS bundle swap (src/app/macos/mac_swap_layout.h) likewise.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/journal_records.h"
#include "src/app/core/host.h"

namespace tvq::app {

inline constexpr std::string_view journal_layout_mismatch_reason =
    "journal paths do not match the managed install layout";

// What an install folder must not be, by this machine's path rules.
struct InstallPathRules {
  Platform platform = Platform::Unknown;
  std::optional<std::string> home;
  std::vector<std::string> protected_locations;
};
InstallPathRules current_install_path_rules();

struct CheckedJournalPaths {
  std::filesystem::path install;
  std::filesystem::path backup;
  std::filesystem::path new_copy;
  // The "portable-<id>" folder the staged copy lies in, once the journal is
  // settled nothing needs it; none when the staged copy was not checked.
  std::optional<std::filesystem::path> staging_folder;
};

// Nothing when a path leaves the layout. A "macos-swap" journal has the
// same shape, with the bundle's own name before ".rollback-" and "macos-"
// starting its staging folder's name.
std::optional<CheckedJournalPaths> check_journal_paths(const records::InstallTransaction& tx,
                                                       const InstallPathRules& rules);

}  // namespace tvq::app
