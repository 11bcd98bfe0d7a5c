#pragma once
// Folders that hold secrets (the Codex home with auth.json and
// config.toml's tokens) are created for their owner alone.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tvq::platform {

// Creates `folder` and any missing parents; every folder this creates is
// owner-only (mode 0700; on Windows a protected DACL for the current user).
// Folders that exist already are left as they are.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Who may use a fresh private folder besides its owner. With
// OwnerAndAdministrators, Windows also lets SYSTEM and elevated
// administrators in (the profile's own folders do the same); elsewhere
// both are mode 0700.
enum class PrivateFolderAccess : std::uint8_t { OwnerOnly, OwnerAndAdministrators };

// Creates `folder` itself, private as above, and fails when anything (a
// folder, a file, a link) already has its name: a caller that hands the
// folder to another process knows then that no one else prepared it. The
// parent must exist.
std::error_code create_fresh_private_folder(const std::filesystem::path& folder,
                                            PrivateFolderAccess access = PrivateFolderAccess::OwnerOnly);

}  // namespace tvq::platform
