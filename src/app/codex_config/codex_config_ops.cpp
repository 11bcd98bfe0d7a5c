/*
 * Changes Codex's config.toml and auth.json and answers each change with a snapshot read from disk
 * again. Every operation resolves the config path first, and auth.json's path is derived from it.
 * Text goes through save_config_text; the key operations load the JSON object, change one member
 * and write the whole object back, so other members stay. Each step returns its error at once, and
 * the snapshot comes last, after the write is done.
 */
#include "src/app/codex_config/codex_config_ops.h"

#include <fmt/format.h>

#include "src/app/codex_config/codex_auth_file.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/codex_config_snapshot.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/core/json_store.h"
#include "src/app/core/utf8.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

struct Paths {
  fs::path config;
  fs::path auth;
};

std::expected<Paths, ManagerError> paths() {
  auto config = codex_config_path();
  if (!config) return std::unexpected(config.error());
  return Paths{*config, auth_json_path(*config)};
}

}  // namespace

SnapshotResult save_raw_config(std::string_view raw, bool codex_running) {
  auto path = codex_config_path();
  if (!path) return std::unexpected(path.error());
  if (auto saved = save_config_text(*path, raw); !saved) return std::unexpected(saved.error());
  return config_snapshot(*path, codex_running);
}

SnapshotResult restore_codex_config_backup(bool codex_running) {
  auto path = codex_config_path();
  if (!path) return std::unexpected(path.error());
  {
    // The backup must be in memory before the save, since that save turns the current config.toml
    // into the new backup. The block drops the lock before the snapshot is built.
    const ConfigTomlLock lock;
    auto backup = read_codex_text_file(sibling_path(*path, "bak"), config_text_limit);
    if (!backup) {
      return std::unexpected(ManagerError::internal(fmt::format("读取 config.toml 备份失败：{}", backup.error())));
    }
    // Only the verdict of the parse is used: what gets saved is the backup's own text, not a
    // rewritten form of it.
    if (auto checked = parse_config_text(*backup); !checked) return std::unexpected(checked.error());
    if (auto saved = save_config_text(*path, *backup); !saved) return std::unexpected(saved.error());
  }
  return config_snapshot(*path, codex_running);
}

SnapshotResult set_api_key(std::string_view key, bool codex_running) {
  auto p = paths();
  if (!p) return std::unexpected(p.error());
  const std::string_view trimmed = trim_unicode(key);
  if (trimmed.empty()) return std::unexpected(ManagerError::engine("API Key 不能为空"));
  if (!api_key_is_valid(trimmed)) return std::unexpected(ManagerError::engine("API Key 格式无效或长度超限"));
  if (is_link(p->auth)) return std::unexpected(ManagerError::engine(std::string(auth_json_link_refusal)));
  auto object = read_auth_json(p->auth);
  if (!object) return std::unexpected(object.error());
  const auto stored = object->find("OPENAI_API_KEY");
  // A missing member, or one that is not a string, counts as different and is overwritten.
  const bool equal = stored != object->end() && stored->second.is_string() &&
                     stored->second.get_ref<const std::string&>() == trimmed;
  if (!equal) {
    (*object)["OPENAI_API_KEY"] = std::string(trimmed);
    if (auto written = write_auth_json(p->auth, *object); !written) return std::unexpected(written.error());
  }
  return config_snapshot(p->config, codex_running);
}

SnapshotResult delete_api_key(bool codex_running) {
  auto p = paths();
  if (!p) return std::unexpected(p.error());
  if (is_link(p->auth)) return std::unexpected(ManagerError::engine(std::string(auth_json_link_refusal)));
  auto object = read_auth_json(p->auth);
  if (!object) return std::unexpected(object.error());
  // erase answers the number of members removed, so without a stored key auth.json is not
  // rewritten.
  if (object->erase("OPENAI_API_KEY") > 0) {
    if (auto written = write_auth_json(p->auth, *object); !written) return std::unexpected(written.error());
    // The backup is the file from before the delete: the key would survive
    // on disk in it.
    std::error_code ec;
    // remove sets no error when there is no backup, so ec means that an existing one could not be
    // deleted.
    fs::remove(sibling_path(p->auth, "bak"), ec);
    if (ec) return std::unexpected(ManagerError::internal(fmt::format("删除 auth.json.bak 失败：{}", ec.message())));
  }
  return config_snapshot(p->config, codex_running);
}

}  // namespace tvq::app
