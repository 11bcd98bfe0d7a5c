/*
 * Points Codex at the local routing service by editing config.toml in memory and saving the
 * result, and works out the model name that goes into it. A write takes the config lock, loads the
 * document, sets the top-level keys, makes sure both provider tables exist, fills in the provider
 * entry, then saves, reads back and parses. The steps share one toml::Document, and the disk is
 * not touched until the save, so a refusal on the way leaves the file as it was. The model name
 * comes from a separate function that just reads the routing configuration's JSON.
 */
#include "src/app/routing/codex_provider.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/core/json_store.h"
#include "platform/config_toml_target.h"
#include "platform/path_text.h"
#include "platform/private_folders.h"
#include "toml/document.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

namespace {

// Gives an edit that the document refuses the same engine text as a file that does not parse.
ManagerError shape_failure(const toml::EditError& error) {
  return ManagerError::engine(fmt::format("config.toml 格式错误：{}", error.message));
}

std::expected<toml::Document, ManagerError> read_provider_document(const fs::path& path) {
  const auto kind = platform::writable_config_toml(path);
  // Routing words the refusal its own way.
  if (!kind && kind.error().link) return std::unexpected(ManagerError::engine("config.toml 是符号链接，拒绝改写"));
  if (!kind || *kind == platform::EntryKind::Missing) return toml::Document();
  auto text = read_codex_text_file(path, config_text_limit);
  if (!text) return std::unexpected(ManagerError::internal(fmt::format("读取 config.toml 失败：{}", text.error())));
  // The reader stops one byte past the cap: never parse a cut text.
  if (text->size() > config_text_limit) {
    return std::unexpected(ManagerError::internal(
        fmt::format("读取 config.toml 失败：file is larger than {} MiB", config_text_limit / (1024 * 1024))));
  }
  auto doc = toml::Document::parse(*text);
  if (!doc) return std::unexpected(ManagerError::engine(fmt::format("config.toml 格式错误：{}", doc.error().message)));
  return std::move(*doc);
}

// Sets the keys in the given order; an empty `table` addresses the top of the document. It stops
// at the first key that is refused and leaves the earlier ones set in memory, so a caller must
// drop the document on failure instead of saving it.
std::expected<void, ManagerError> set_keys(toml::Document& doc, const toml::KeyPath& table,
                                           std::initializer_list<std::pair<const char*, toml::Value>> keys) {
  for (const auto& [key, value] : keys) {
    toml::KeyPath path = table;
    path.emplace_back(key);
    if (auto set = doc.set(path, value); !set) return std::unexpected(shape_failure(set.error()));
  }
  return {};
}

// An ordinary table at `path`, added when missing; anything else refused.
std::expected<void, ManagerError> ensure_table(toml::Document& doc, const toml::KeyPath& path,
                                               std::string_view refusal) {
  const toml::Item* item = doc.find(path);
  if (item == nullptr) {
    if (auto added = doc.add_table(path); !added) return std::unexpected(shape_failure(added.error()));
    return {};
  }
  // Something else under this name, such as `model_providers = 1`, is refused and not overwritten,
  // because replacing it would lose what the file's owner wrote.
  if (!item->is_table()) return std::unexpected(ManagerError::engine(std::string(refusal)));
  return {};
}

std::expected<void, ManagerError> save_provider_document(const fs::path& path, const std::string& text) {
  const auto save_failure = [](std::string_view reason) {
    return ManagerError::internal(fmt::format("原子保存 config.toml 失败：{}", reason));
  };
  // Codex's folder may not exist yet when config.toml is missing, so it is made before the write.
  if (const auto ec = platform::create_private_folders(path.parent_path())) {
    return std::unexpected(save_failure(ec.message()));
  }
  if (auto written = atomic_write(path, text, platform::FileAccess::OwnerOnly); !written) {
    return std::unexpected(save_failure(written.error().display()));
  }
  // Checks what landed on disk, not the text in memory. A failure from here on is reported with
  // the new content already in place.
  auto back = read_codex_text_file(path, config_text_limit);
  if (!back) return std::unexpected(ManagerError::internal(fmt::format("回读 config.toml 失败：{}", back.error())));
  if (auto reparsed = toml::Document::parse(*back); !reparsed) {
    return std::unexpected(ManagerError::internal(fmt::format("保存后 config.toml 无法解析：{}", reparsed.error().message)));
  }
  return {};
}

}  // namespace

std::expected<void, ManagerError> write_codex_provider(const fs::path& config_path, const fs::path& catalog_path,
                                                       std::string_view provider_id, std::uint16_t port,
                                                       std::string_view model_slug) {
  // Held until the function returns, so that the read, the edits and the save are one step for
  // every holder of this lock. With a shorter scope, another writer's change could be lost between
  // the read and the save.
  const ConfigTomlLock lock;
  auto doc = read_provider_document(config_path);
  if (!doc) return std::unexpected(doc.error());
  // A literal string keeps the path's display text byte for byte, which is
  // what the adoption check looks for in the file.
  auto top = set_keys(*doc, {},
                      {{"model_provider", std::string(provider_id)},
                       {"model", std::string(model_slug)},
                       {"model_catalog_json", toml::LiteralString{platform::path_to_utf8(catalog_path)}}});
  if (!top) return top;
  if (auto providers = ensure_table(*doc, {"model_providers"}, "model_providers 必须是 TOML 表"); !providers) {
    return providers;
  }
  const toml::KeyPath provider = {"model_providers", std::string(provider_id)};
  if (auto table = ensure_table(*doc, provider, "Quorix Provider 必须是 TOML 表"); !table) return table;
  auto entry = set_keys(*doc, provider,
                        {{"name", std::string(quorix_provider_name)},
                         {"base_url", fmt::format("http://127.0.0.1:{}/v1", port)},
                         {"wire_api", std::string("responses")},
                         {"requires_openai_auth", false}});
  if (!entry) return entry;
  return save_provider_document(config_path, doc->text());
}

// With managed ids "a" and "b", a defaultProvider of "b" picks b, while "c" or a value that is not
// a string falls back to the front id, a. If b's defaultModel is "m", the result is "b/m". The
// fallback concerns the route alone: when the chosen route has no string defaultModel, the answer
// is nothing and no other managed route is tried.
std::optional<std::string> codex_model_slug(const nlohmann::json& config, std::span<const std::string> managed_ids) {
  if (!config.is_object()) return std::nullopt;
  const auto providers = config.find("providers");
  // The empty check must come before front() below, which is undefined on an empty span.
  if (providers == config.end() || !providers->is_object() || managed_ids.empty()) return std::nullopt;
  std::string route = managed_ids.front();
  if (const auto preferred = config.find("defaultProvider"); preferred != config.end() && preferred->is_string()) {
    const auto& name = preferred->get_ref<const std::string&>();
    if (std::ranges::find(managed_ids, name) != managed_ids.end()) route = name;
  }
  const auto entry = providers->find(route);
  if (entry == providers->end() || !entry->is_object()) return std::nullopt;
  const auto model = entry->find("defaultModel");
  if (model == entry->end() || !model->is_string()) return std::nullopt;
  return route + "/" + model->get<std::string>();
}

}  // namespace tvq::app::routing
