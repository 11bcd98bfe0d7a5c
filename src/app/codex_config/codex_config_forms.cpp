/*
 * Turns the settings forms (basic settings, and adding, changing or deleting an MCP server) into
 * edits of config.toml and answers with a fresh snapshot. The edits run on a document in memory
 * inside edit_config_document, so a refusal halfway through a form discards the edits before it. A
 * form touches the keys it knows and leaves the rest of the file alone. Items returned by find
 * must not be used after a later edit, which is why the code looks them up again.
 */
#include "src/app/codex_config/codex_config_forms.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/codex_config_snapshot.h"
#include "src/app/codex_config/config_input_checks.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "common/url_parse.h"
#include "src/app/core/utf8.h"

namespace tvq::app {
namespace {

using toml::KeyPath;
using Edited = std::expected<void, ManagerError>;

// User mistakes are checked before the edits and reported as engine errors, so an edit that still
// fails counts as an internal error.
Edited edited(std::expected<void, toml::EditError> done) {
  if (!done) return std::unexpected(ManagerError::internal(done.error().message));
  return {};
}

// Sets the text, or removes the key when the text is empty (an absent key
// stays absent).
Edited set_or_remove(toml::Document& doc, const KeyPath& path, const std::string& text) {
  if (!text.empty()) return edited(doc.set(path, text));
  // Looks first, so remove is called for a key that exists and clearing an absent one succeeds.
  if (doc.find(path) == nullptr) return {};
  return edited(doc.remove(path));
}

Edited remove_if_present(toml::Document& doc, const KeyPath& path) {
  if (doc.find(path) == nullptr) return {};
  return edited(doc.remove(path));
}

struct Choice {
  std::string_view field;
  std::string_view key;
  // Shorter lists end in empty views: personality has three values and two blanks.
  std::array<std::string_view, 5> values;
  std::string_view refusal;
};

// The order is fixed by apply_basic, which pairs these rows with the input fields and the chosen
// values by index: row 1 is personality in all three places.
constexpr std::array<Choice, 4> choices = {{
    {"reasoningEffort", "model_reasoning_effort", {"low", "medium", "high", "xhigh", "minimal"}, "不支持的推理等级"},
    {"personality", "personality", {"pragmatic", "friendly", "none"}, "不支持的 Personality"},
    {"approvalPolicy", "approval_policy", {"never", "on-request", "untrusted"}, "不支持的审批策略"},
    {"sandboxMode", "sandbox_mode", {"read-only", "workspace-write", "danger-full-access"}, "不支持的沙箱模式"},
}};

std::expected<std::string, ManagerError> check_choice(std::string_view text, const Choice& choice) {
  // Case and outer blanks do not matter, and the cleaned form is what gets stored: " High "
  // becomes "high".
  std::string value = ascii_lower(trim_unicode(text));
  // Empty is a valid choice meaning "not set"; apply_basic then removes the key from the file.
  if (value.empty()) return value;
  for (auto allowed : choice.values) {
    if (!allowed.empty() && allowed == value) return value;
  }
  return std::unexpected(ManagerError::engine(std::string(choice.refusal)));
}

// The second argument is a prefix completed by the parser's reason, while the third is a whole
// message.
std::expected<void, ManagerError> check_http_url(const std::string& text, std::string_view invalid,
                                                 std::string_view scheme_refusal) {
  auto url = common::parse_url_with_reason(text);
  if (!url) return std::unexpected(ManagerError::engine(fmt::format("{}{}", invalid, url.error())));
  if (url->scheme != "http" && url->scheme != "https") {
    return std::unexpected(ManagerError::engine(std::string(scheme_refusal)));
  }
  return {};
}

// The basic settings written into the document (steps 2 to 10).
Edited apply_basic(toml::Document& doc, const records::CodexBasicConfigInput& input) {
  // The input fields are all checked before the first edit; checks on the shape of the document
  // itself come later, between the edits.
  auto model = check_max_chars(input.model, labels::model);
  if (!model) return std::unexpected(model.error());
  // The last argument lets an empty provider through, which the tests below handle; MCP names pass
  // false.
  auto provider = validate_identifier(input.provider, labels::provider_id, true);
  if (!provider) return std::unexpected(provider.error());
  auto base_url = check_max_chars(input.base_url, labels::base_url);
  if (!base_url) return std::unexpected(base_url.error());
  // Same order as the choices table, since both are walked with one index.
  const std::array<const std::string*, 4> texts = {&input.reasoning_effort, &input.personality,
                                                   &input.approval_policy, &input.sandbox_mode};
  std::array<std::string, 4> chosen;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    auto value = check_choice(*texts[i], choices[i]);
    if (!value) return std::unexpected(value.error());
    chosen[i] = std::move(*value);
  }
  if (!base_url->empty()) {
    // The address is stored under model_providers and the provider's name, so without a name it
    // has no place to go.
    if (provider->empty()) return std::unexpected(ManagerError::engine("填写 Base URL 时必须同时填写供应商标识"));
    if (auto checked = check_http_url(*base_url, "Base URL 无效：", "Base URL 仅支持 http 或 https"); !checked) {
      return checked;
    }
  }

  // Pairs each key with a pointer to a checked local. An empty text removes its key, so clearing
  // the model field deletes "model" from the file.
  const std::pair<const char*, const std::string*> top[] = {
      {"model", &*model},           {"model_provider", &*provider}, {"model_reasoning_effort", &chosen[0]},
      {"personality", &chosen[1]}, {"approval_policy", &chosen[2]}, {"sandbox_mode", &chosen[3]},
  };
  for (const auto& [key, value] : top) {
    if (auto done = set_or_remove(doc, {key}, *value); !done) return done;
  }
  if (auto done = edited(doc.set({"disable_response_storage"}, input.disable_response_storage)); !done) return done;

  // Added only when absent, so other switches in an existing features table survive.
  if (doc.find({"features"}) == nullptr) {
    if (auto done = edited(doc.add_table({"features"})); !done) return done;
  }
  // Looks the table up again after the possible add. The check catches a file where features is
  // some other value, such as features = true.
  if (!doc.find({"features"})->is_table()) return std::unexpected(features_not_table_error());
  if (auto done = edited(doc.set({"features", "goals"}, input.goal_mode)); !done) return done;
  // Stored the other way round: turning compatibility on writes image_generation = false.
  if (auto done = edited(doc.set({"features", "image_generation"}, !input.image_generation_compatibility)); !done) {
    return done;
  }

  const toml::Item* providers = doc.find({"model_providers"});
  const bool entry_exists = providers && providers->is_table() && providers->find(*provider);
  // Decides whether a provider entry is needed. No provider: done. Provider "abc" without an
  // address or an entry: model_provider alone names it, and no entry is made. Provider "abc" with
  // an existing entry and an empty address: goes on, so that its base_url is removed below.
  if (provider->empty() || (base_url->empty() && !entry_exists)) return {};
  if (providers == nullptr) {
    if (auto done = edited(doc.add_table({"model_providers"})); !done) return done;
  } else if (!providers->is_table()) {
    return std::unexpected(model_providers_not_table_error());
  }
  const KeyPath entry{"model_providers", *provider};
  // The name and wire_api are defaults for a new entry; an existing entry keeps its own values.
  if (doc.find(entry) == nullptr) {
    if (auto done = edited(doc.add_table(entry)); !done) return done;
    // Uses the same display name for zorv that the migration writes; other providers are shown
    // under their identifier.
    const std::string name = *provider == "zorv" ? "ZORV" : *provider;
    if (auto done = edited(doc.set({"model_providers", *provider, "name"}, name)); !done) return done;
    if (auto done = edited(doc.set({"model_providers", *provider, "wire_api"}, std::string("responses"))); !done) {
      return done;
    }
    if (auto done = edited(doc.set({"model_providers", *provider, "requires_openai_auth"}, true)); !done) return done;
  }
  if (!doc.find(entry)->is_table()) {
    return std::unexpected(ManagerError::engine(fmt::format("model_providers.{} 必须是 TOML 表", *provider)));
  }
  if (auto done = set_or_remove(doc, {"model_providers", *provider, "base_url"}, *base_url); !done) return done;
  // Stands outside the new-entry branch, so saving the form sets it on existing entries as well.
  if (auto done = edited(doc.set({"model_providers", *provider, "requires_openai_auth"}, true)); !done) return done;
  const KeyPath headers{"model_providers", *provider, "http_headers"};
  // Takes one header out of an inline table and leaves the other headers in it. Headers written in
  // another form are not touched.
  if (const toml::Item* item = doc.find(headers); item && item->is_inline_table()) {
    KeyPath actor = headers;
    actor.emplace_back("x-openai-actor-authorization");
    if (auto done = remove_if_present(doc, actor); !done) return done;
  }
  return {};
}

// The server's entry under its (new) name, wherever it came from (step 7).
Edited place_server(toml::Document& doc, const std::optional<std::string>& previous, const std::string& name) {
  // Relies on apply_server having made sure that mcp_servers exists and is a table; the pointer is
  // used without a check.
  const toml::Item* servers = doc.find({"mcp_servers"});
  std::optional<std::string> base;
  // The former name comes first, so editing "a" into "b" starts from the entry "a" and carries its
  // settings along.
  if (previous && servers->find(*previous)) {
    base = *previous;
  } else if (servers->find(name)) {
    base = name;
  }
  if (!base) return edited(doc.add_table({"mcp_servers", name}));
  const toml::Item* item = doc.find({"mcp_servers", *base});
  // An inline entry becomes a standard table before apply_server sets keys in it.
  if (item->is_inline_table()) {
    if (auto done = edited(doc.make_standard_table({"mcp_servers", *base})); !done) return done;
  } else if (!item->is_table()) {
    // A plain value such as a = 5 has nothing to keep, so it is removed and an empty table takes
    // its place, already under the new name.
    if (auto done = edited(doc.remove({"mcp_servers", *base})); !done) return done;
    return edited(doc.add_table({"mcp_servers", name}));
  }
  // Renaming rather than rebuilding keeps keys the form does not know.
  if (*base != name) return edited(doc.rename({"mcp_servers", *base}, name));
  return {};
}

Edited apply_server(toml::Document& doc, const records::CodexMcpServerInput& input) {
  auto name = validate_identifier(input.name, labels::mcp_name, false);
  if (!name) return std::unexpected(name.error());
  std::optional<std::string> previous;
  // A given original name marks an edit of an existing server; without one the request is for a
  // new server.
  if (input.original_name) {
    auto checked = validate_identifier(*input.original_name, labels::previous_mcp_name, false);
    if (!checked) return std::unexpected(checked.error());
    previous = std::move(*checked);
  }
  const std::string transport = ascii_lower(trim_unicode(input.transport));
  if (transport != "stdio" && transport != "http") {
    return std::unexpected(ManagerError::engine("MCP 传输类型必须是 stdio 或 http"));
  }
  if (doc.find({"mcp_servers"}) == nullptr) {
    if (auto done = edited(doc.add_table({"mcp_servers"})); !done) return done;
  }
  const toml::Item* servers = doc.find({"mcp_servers"});
  if (!servers->is_table()) return std::unexpected(ManagerError::engine("mcp_servers 必须是 TOML 表"));
  // Keeps one server from overwriting another. Original "a" renamed to "b" is refused when "b"
  // exists, and so is a new server named "b"; original "b" saved as "b" passes.
  if (!(previous && *previous == *name) && servers->find(*name)) {
    return std::unexpected(ManagerError::engine(fmt::format("MCP 名称已存在：{}", *name)));
  }
  // From here on the entry exists under the new name as a table, which the key paths below depend
  // on.
  if (auto done = place_server(doc, previous, *name); !done) return done;

  const auto key = [&](const char* k) { return KeyPath{"mcp_servers", *name, k}; };
  if (auto done = edited(doc.set(key("enabled"), input.enabled)); !done) return done;
  // Writes the cleaned word, so "HTTP" is stored as "http".
  if (auto done = edited(doc.set(key("type"), transport)); !done) return done;
  if (transport == "http") {
    // A missing address is treated as empty text and goes through the same URL check as a typed
    // one.
    auto url = check_max_chars(input.url.value_or(""), labels::mcp_url);
    if (!url) return std::unexpected(url.error());
    if (auto checked = check_http_url(*url, "MCP URL 无效：", "MCP URL 仅支持 http 或 https"); !checked) return checked;
    if (auto done = edited(doc.set(key("url"), *url)); !done) return done;
    // A server switched from stdio to http must not keep its old command and args next to the url;
    // the stdio branch clears url in the same way.
    if (auto done = remove_if_present(doc, key("command")); !done) return done;
    return remove_if_present(doc, key("args"));
  }
  auto command = check_max_chars(input.command.value_or(""), labels::mcp_command);
  if (!command) return std::unexpected(command.error());
  if (command->empty()) return std::unexpected(ManagerError::engine("stdio MCP 必须填写命令"));
  // Exactly 128 arguments pass and 129 are refused.
  if (input.args.size() > 128) return std::unexpected(ManagerError::engine("MCP 参数不能超过 128 项"));
  if (auto done = edited(doc.set(key("command"), *command)); !done) return done;
  if (auto done = remove_if_present(doc, key("url")); !done) return done;
  // No arguments means no key, so an earlier list is removed instead of being replaced by an empty
  // one.
  if (input.args.empty()) return remove_if_present(doc, key("args"));
  // Collects the text returned by the check, not the raw input, and sets the list once at the end,
  // so one refused argument refuses the whole form.
  std::vector<std::string> args;
  for (const auto& arg : input.args) {
    auto checked = check_max_chars(arg, labels::mcp_argument);
    if (!checked) return std::unexpected(checked.error());
    args.push_back(std::move(*checked));
  }
  return edited(doc.set(key("args"), args));
}

// Reads, edits and saves under the config.toml lock, then answers the
// snapshot.
template <class Edit>
SnapshotResult edit_and_snapshot(bool codex_running, Edit edit) {
  auto path = codex_config_path();
  if (!path) return std::unexpected(path.error());
  if (auto saved = edit_config_document(*path, edit); !saved) return std::unexpected(saved.error());
  // Built from the path after the save has finished, not from the edited document.
  return config_snapshot(*path, codex_running);
}

}  // namespace

SnapshotResult save_basic_config(const records::CodexBasicConfigInput& input, bool codex_running) {
  return edit_and_snapshot(codex_running, [&](toml::Document& doc) { return apply_basic(doc, input); });
}

SnapshotResult upsert_mcp_server(const records::CodexMcpServerInput& input, bool codex_running) {
  return edit_and_snapshot(codex_running, [&](toml::Document& doc) { return apply_server(doc, input); });
}

SnapshotResult delete_mcp_server(std::string_view name, bool codex_running) {
  auto path = codex_config_path();
  if (!path) return std::unexpected(path.error());
  // Checked before the file is opened, so a bad name fails without the read and the migration it
  // may bring.
  auto checked = validate_identifier(name, labels::mcp_name, false);
  if (!checked) return std::unexpected(checked.error());
  auto saved = edit_config_document(*path, [&](toml::Document& doc) -> Edited {
    const toml::Item* servers = doc.find({"mcp_servers"});
    // Deleting an unknown server is an error rather than a silent success, and the save is
    // skipped. A missing mcp_servers, or one that is not a table, gives the same answer.
    if (!servers || !servers->is_table() || !servers->find(*checked)) {
      return std::unexpected(ManagerError::engine(fmt::format("找不到 MCP：{}", *checked)));
    }
    return edited(doc.remove({"mcp_servers", *checked}));
  });
  if (!saved) return std::unexpected(saved.error());
  return config_snapshot(*path, codex_running);
}

}  // namespace tvq::app
