/*
 * Replaces, reads and removes config.toml, and clears away temporaries that an interrupted replace
 * left. A replace writes a uniquely named file beside the config, copies the mode, renames and
 * then syncs the folder; that order keeps the config's name on complete content. The name pattern
 * ties the writer to the cleanup, which deletes just what is_config_temporary_name accepts. The
 * process-wide counter is the one piece of shared state.
 */
#include "codex-theme-engine/src/native_config_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_messages.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "platform/durable_files.h"
#include "platform/file_entries.h"
#include "platform/file_read.h"
#include "platform/path_text.h"
#include "platform/process_info.h"

namespace tvq::theme {

namespace {

// Relaxed order is enough because the number only has to be unique within the process and guards
// no other data. The process id in the name separates running processes.
std::atomic<std::uint64_t> temp_counter{0};
// Used both to build the names and to recognise them. After a change here, the cleanup no longer
// finds temporaries left under the old pattern.
constexpr std::string_view temp_prefix = ".tvq-native-";
constexpr std::string_view temp_suffix = ".tmp";

// Empty text is refused, so ".tvq-native--1.tmp" is not taken for a temporary. The range test
// accepts ASCII digits whatever the locale.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ThemeEngineError config_file_failure(std::string_view format, const std::error_code& code) {
  return ThemeEngineError::native_theme(fmt::format(fmt::runtime(format), code.message()));
}

// Flush leaves the switch for the final return, which also gives a value outside the enumerators a
// text.
std::string_view write_step_message(platform::WriteStep step) {
  switch (step) {
    case platform::WriteStep::Create: return messages::create_temp_config;
    case platform::WriteStep::Write: return messages::write_temp_config;
    case platform::WriteStep::Flush: break;
  }
  return messages::fsync_temp_config;
}

}  // namespace

std::expected<void, ThemeEngineError> replace_config_atomically(const NativeThemePaths& paths,
                                                                std::string_view bytes) {
  const std::filesystem::path folder = paths.config.parent_path();
  if (folder.empty()) return std::unexpected(ThemeEngineError::native_theme(std::string(messages::config_no_parent)));
  // In process 412 the first replace uses ".tvq-native-412-0.tmp" and the next
  // ".tvq-native-412-1.tmp". The file must sit in the config's folder, since a rename is atomic
  // only within one file system.
  const auto temp = folder / fmt::format("{}{}-{}{}", temp_prefix, platform::current_process_id(),
                                         temp_counter.fetch_add(1, std::memory_order_relaxed), temp_suffix);
  // Owner-only until the config file's own mode is copied: a new config
  // file stays so.
  platform::WriteStep step{};
  // `step` is filled in by the call and says which stage failed, which selects the message.
  if (auto ec = write_temp_observed(temp, bytes, "config.toml", step)) {
    return std::unexpected(config_file_failure(write_step_message(step), ec));
  }
  std::error_code ignored;
  // The mode is copied before the rename, so the config never appears under its name with the
  // temporary's mode. A failure is ignored and does not stop the replace.
  const auto status = std::filesystem::status(paths.config, ignored);
  if (!ignored && std::filesystem::exists(status)) std::filesystem::permissions(temp, status.permissions(), ignored);
  if (const auto renamed = observed_tx_step("rename config.toml", [&] { return platform::replace_file(temp, paths.config); })) {
    // The result is dropped so that the caller gets the rename's own error.
    platform::remove_file(temp);
    return std::unexpected(config_file_failure(messages::replace_config, renamed));
  }
  // An error at this point comes after the rename: config.toml already holds the new bytes, though
  // they may not survive a power cut.
  if (auto ec = platform::sync_folder(folder)) return std::unexpected(config_file_failure(messages::replace_config, ec));
  return {};
}

bool is_config_temporary_name(std::string_view name) {
  // Prefix and suffix cannot overlap, so a name that passes has at least 16 characters and both
  // cuts below stay inside it.
  if (!name.starts_with(temp_prefix) || !name.ends_with(temp_suffix)) return false;
  name.remove_prefix(temp_prefix.size());
  name.remove_suffix(temp_suffix.size());
  // ".tvq-native-412-7.tmp" leaves "412-7", split into "412" and "7". With "412-7-1" the second
  // part is "7-1", which is not all digits, so the name is refused.
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

void remove_config_temporaries(const NativeThemePaths& paths) {
  const std::filesystem::path folder = paths.config.parent_path();
  if (folder.empty()) return;
  // Paths are collected first and removed after the loop, because it is unspecified whether a
  // directory iterator notices entries deleted while it runs.
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened or listed further ends the loop without an error, and what was
  // found so far is still removed.
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path path = it->path();
    if (!is_config_temporary_name(platform::path_to_utf8(path.filename()))) continue;
    const auto kind = platform::entry_kind(path);
    if (kind && *kind == platform::EntryKind::File) found.push_back(path);
  }
  for (const auto& path : found) (void)platform::remove_file(path);
}

// An existing empty file gives an empty string, not none. ensure_native_backup relies on that
// difference to set `config_absent`.
std::expected<std::optional<std::string>, std::error_code> read_config_if_present(const std::filesystem::path& config) {
  auto text = platform::read_regular_file(config);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(text.error());
}

std::expected<void, ThemeEngineError> remove_config_durably(const NativeThemePaths& paths) {
  std::error_code ec;
  // For a file that does not exist, remove() returns false and sets no error, which is how a
  // missing config becomes success.
  const bool removed = std::filesystem::remove(paths.config, ec);
  if (ec) return std::unexpected(config_file_failure(messages::replace_config, ec));
  if (!removed) return {};  // nothing changed, nothing to make durable
  const std::filesystem::path folder = paths.config.parent_path();
  if (folder.empty()) return {};
  if (auto synced = platform::sync_folder(folder)) return std::unexpected(config_file_failure(messages::replace_config, synced));
  return {};
}

}  // namespace tvq::theme
