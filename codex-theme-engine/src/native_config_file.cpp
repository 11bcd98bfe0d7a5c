#include "codex-theme-engine/src/native_config_file.h"

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_messages.h"
#include "platform/durable_files.h"
#include "platform/file_read.h"
#include "platform/process_info.h"

namespace tvq::theme {

namespace {

std::atomic<std::uint64_t> temp_counter{0};

ThemeEngineError config_file_failure(std::string_view format, const std::error_code& code) {
  return ThemeEngineError::native_theme(fmt::format(fmt::runtime(format), code.message()));
}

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
  const auto temp = folder / fmt::format(".tvq-native-{}-{}.tmp", platform::current_process_id(),
                                         temp_counter.fetch_add(1, std::memory_order_relaxed));
  // Owner-only until the config file's own mode is copied: a new config
  // file stays so.
  platform::WriteStep step{};
  if (auto ec = platform::write_new_file_by_step(temp, bytes, platform::FileAccess::OwnerOnly, step)) {
    return std::unexpected(config_file_failure(write_step_message(step), ec));
  }
  std::error_code ignored;
  const auto status = std::filesystem::status(paths.config, ignored);
  if (!ignored && std::filesystem::exists(status)) std::filesystem::permissions(temp, status.permissions(), ignored);
  if (auto ec = platform::replace_file(temp, paths.config)) {
    platform::remove_file(temp);
    return std::unexpected(config_file_failure(messages::replace_config, ec));
  }
  if (auto ec = platform::sync_folder(folder)) return std::unexpected(config_file_failure(messages::replace_config, ec));
  return {};
}

std::expected<std::optional<std::string>, std::error_code> read_config_if_present(const std::filesystem::path& config) {
  auto text = platform::read_regular_file(config);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(text.error());
}

std::expected<void, ThemeEngineError> remove_config_durably(const NativeThemePaths& paths) {
  std::error_code ec;
  const bool removed = std::filesystem::remove(paths.config, ec);
  if (ec) return std::unexpected(config_file_failure(messages::replace_config, ec));
  if (!removed) return {};  // nothing changed, nothing to make durable
  const std::filesystem::path folder = paths.config.parent_path();
  if (folder.empty()) return {};
  if (auto synced = platform::sync_folder(folder)) return std::unexpected(config_file_failure(messages::replace_config, synced));
  return {};
}

}  // namespace tvq::theme
