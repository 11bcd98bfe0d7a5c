#include "src/app/skins/try_on_stash.h"

#include <system_error>

#include <fmt/format.h>

#include "records/json_writer.h"
#include "src/app/core/paths.h"
#include "platform/durable_files.h"
#include "platform/file_read.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

std::unexpected<ManagerError> stash_write_failed(const std::error_code& error) {
  return std::unexpected(ManagerError::internal(fmt::format("写入试穿备份失败: {}", error.message())));
}

// The values must read back as written: the writer would put a text that is
// not UTF-8 in raw (a file no reader takes) and a non-finite number as null.
std::optional<std::string> unwritable_settings(const records::NativeSettingsSnapshot& settings) {
  for (const auto* value : {&settings.appearance_theme, &settings.dark_chrome, &settings.light_chrome,
                            &settings.dark_code_id, &settings.light_code_id}) {
    if (!*value) continue;
    if (auto reason = records::unfaithful_json_reason(**value)) return reason;
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, ManagerError> try_on_stash_path() {
  auto data = manager_data_dir();
  if (!data) return std::unexpected(ManagerError::internal(std::string(no_data_folder_text)));
  return *data / try_on_stash_file_name;
}

std::string unix_seconds_text(std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return fmt::format("unix:{}", seconds < 0 ? 0 : seconds);
}

std::expected<void, ManagerError> write_try_on_stash(std::string_view theme_id,
                                                     const records::NativeSettingsSnapshot& settings) {
  auto path = try_on_stash_path();
  if (!path) return std::unexpected(std::move(path.error()));
  return write_try_on_stash_at(*path, theme_id, settings, std::chrono::system_clock::now());
}

std::expected<void, ManagerError> write_try_on_stash_at(const fs::path& path, std::string_view theme_id,
                                                        const records::NativeSettingsSnapshot& settings,
                                                        std::chrono::system_clock::time_point now) {
  const records::TryOnStash stash{unix_seconds_text(now), std::string(theme_id), settings};
  std::optional<std::string> unwritable =
      records::is_valid_utf8(stash.theme_id) ? unwritable_settings(settings) : "skin id is not valid UTF-8";
  if (unwritable) return std::unexpected(ManagerError::internal(fmt::format("试穿备份序列化失败: {}", *unwritable)));
  const std::string text = records::write_try_on_stash(stash);

  // "codex-theme-tryon-stash.json" -> "codex-theme-tryon-stash.json.tmp".
  const fs::path temporary = fs::path(path).replace_extension("json.tmp");
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return stash_write_failed(error);
  // A left-over entry goes first: a link there would otherwise be written through.
  (void)platform::remove_file(temporary);
  if (error = platform::write_new_file(temporary, text, platform::FileAccess::Normal); error) {
    return stash_write_failed(error);
  }
  // Flushed before the rename and the folder after it: a crash can leave the
  // old stash or the new one, never a truncated file that reads as none.
  if (error = platform::replace_file(temporary, path); error) return stash_write_failed(error);
  if (error = platform::sync_folder(path.parent_path()); error) return stash_write_failed(error);
  return {};
}

std::optional<records::TryOnStash> read_try_on_stash() {
  auto path = try_on_stash_path();
  if (!path) return std::nullopt;
  return read_try_on_stash_at(*path);
}

std::optional<records::TryOnStash> read_try_on_stash_at(const fs::path& path) {
  auto text = platform::read_regular_file(path);
  if (!text) return std::nullopt;
  auto stash = records::read_try_on_stash_text(*text);
  if (!stash) return std::nullopt;
  return std::move(*stash);
}

void remove_try_on_stash() {
  auto path = try_on_stash_path();
  if (!path) return;
  (void)platform::remove_file(*path);
}

}  // namespace tvq::app
