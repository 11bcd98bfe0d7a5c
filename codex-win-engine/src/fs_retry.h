#pragma once
// A rename or folder removal of the portable install that waits out files
// another process holds open: up to 9 attempts, 10,650 ms of waiting in all.
// Log target codex_win_engine::portable.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/file_moves.h"

namespace tvq::win_engine {

using FsOperationError = platform::FileMoveError;
using FsOperation = std::function<std::optional<FsOperationError>()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::size_t fs_retry_attempts = 9;
// The wait after failed attempt n (1-based) is fs_retry_waits[n - 1].
inline constexpr std::array<std::chrono::milliseconds, 8> fs_retry_waits = {
    std::chrono::milliseconds(50),   std::chrono::milliseconds(100),  std::chrono::milliseconds(200),
    std::chrono::milliseconds(400),  std::chrono::milliseconds(800),  std::chrono::milliseconds(1600),
    std::chrono::milliseconds(2500), std::chrono::milliseconds(5000)};

// Runs `operation` until it succeeds, fails for good, or 9 attempts are
// spent; `destination` is absent for a removal ("none" in the logs).
std::expected<void, FsOperationError> retry_fs_operation(std::string_view label,
                                                         const std::filesystem::path& source,
                                                         const std::optional<std::filesystem::path>& destination,
                                                         const FsOperation& operation, const Sleeper& sleep);

std::expected<void, FsOperationError> retry_rename(std::string_view label, const std::filesystem::path& source,
                                                   const std::filesystem::path& destination);
// As retry_rename for a folder whose destination must be free: nothing
// there, not even an empty folder, is ever replaced.
std::expected<void, FsOperationError> retry_rename_folder(std::string_view label, const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);
std::expected<void, FsOperationError> retry_remove_tree(std::string_view label, const std::filesystem::path& folder);

}  // namespace tvq::win_engine
