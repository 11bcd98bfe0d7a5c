/*
 * Reads the managed state and writes JSON values in a fixed sequence: serialise, create the
 * folder, write atomically, read back and compare. Both save_managed_state forms end in
 * save_json_file, which takes its bytes from quorix_json_bytes, so a value that cannot be
 * serialised fails before the disk is touched.
 */
#include "src/app/routing/quorix_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/json_writer.h"
#include "src/app/core/json_store.h"
#include "platform/private_folders.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

std::expected<ManagedState, std::string> read_managed_state_file(const fs::path& path) {
  auto text = read_file_text(path);
  if (!text) return std::unexpected(text.error().display());
  auto state = records::read_managed_state_text(*text);
  if (!state) return std::unexpected(state.error().message);
  return std::move(*state);
}

ManagedState load_managed_state(const fs::path& path) {
  // An empty optional marks the text as unusable, so a file that can be read but not parsed also
  // leads to the backup.
  auto read = read_with_backup<ManagedState>(path, [&](std::string_view text) -> std::optional<ManagedState> {
    auto state = records::read_managed_state_text(text);
    if (!state) return std::nullopt;
    return std::move(*state);
  });
  // The reason for a fallback is lost here: a caller cannot tell a missing file from a broken one.
  // read_managed_state_file reports it.
  return read.value.value_or(ManagedState{});
}

std::expected<std::string, std::string> quorix_json_bytes(const nlohmann::json& value) {
  std::string bytes;
  records::JsonWriter writer(bytes, records::JsonStyle::pretty);
  writer.json_value(value);
  // A text taken from outside may hold bytes that are not UTF-8; the
  // component could not read such a file back.
  if (writer.failed() || !records::is_valid_utf8(bytes)) {
    return std::unexpected("text is not valid UTF-8");
  }
  return bytes;
}

std::expected<void, ManagerError> save_json_file(const fs::path& path, const nlohmann::json& value) {
  auto bytes = quorix_json_bytes(value);
  if (!bytes) return std::unexpected(ManagerError::internal(fmt::format("序列化 Quorix 配置失败：{}", bytes.error())));
  // The folder holds keys too: one we create is the owner's alone.
  if (const auto ec = platform::create_private_folders(path.parent_path())) {
    return std::unexpected(ManagerError::internal(fmt::format("原子保存 Quorix 配置失败：{}", ec.message())));
  }
  if (auto wrote = atomic_write(path, *bytes, platform::FileAccess::OwnerOnly); !wrote) {
    return std::unexpected(ManagerError::internal(fmt::format("原子保存 Quorix 配置失败：{}", wrote.error().display())));
  }
  auto back = read_file_text(path);
  if (!back) {
    return std::unexpected(ManagerError::internal(fmt::format("回读 Quorix 配置失败：{}", back.error().display())));
  }
  // By now the new file is in place, so a failure at this step or the read before it does not mean
  // that nothing was written.
  if (*back != *bytes) return std::unexpected(ManagerError::internal("Quorix 配置回读不一致"));
  return {};
}

std::expected<void, ManagerError> save_managed_state(const fs::path& path, const ManagedState& state) {
  return save_json_file(path, records::managed_state_value(state));
}

std::expected<void, ManagerError> save_managed_state(const fs::path& path, const ManagedState& state,
                                                     std::string_view serialise_failure) {
  const nlohmann::json value = records::managed_state_value(state);
  // A trial run whose bytes are dropped; it exists so that this failure carries the caller's text,
  // and save_json_file serialises again.
  if (auto bytes = quorix_json_bytes(value); !bytes) {
    // The pattern arrives at run time and is not checked by the compiler; it must be a valid fmt
    // pattern that needs no more than this one argument.
    return std::unexpected(ManagerError::internal(fmt::format(fmt::runtime(serialise_failure), bytes.error())));
  }
  return save_json_file(path, value);
}

}  // namespace tvq::app::routing
