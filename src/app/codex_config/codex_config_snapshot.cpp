/*
 * Builds the configuration record from disk: it runs the legacy rewrite, reads auth.json, then
 * config.toml, masks its text and extracts the settings from the parsed document. Problems in
 * auth.json or in the TOML syntax become fields of the record, so the remaining fields are still
 * filled. Masking walks the document and collects the values to hide, then replaces them in one
 * go; text that cannot be handled that way is masked line by line. The key tests that drive the
 * masking also decide whether an MCP server is marked as holding sensitive values.
 */
#include "src/app/codex_config/codex_config_snapshot.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "records/json_text_reader.h"
#include "src/app/codex_config/codex_auth_file.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/image_relay_file.h"
#include "src/app/core/build_config.h"
#include "src/app/core/json_store.h"
#include "common/unicode_lower.h"
#include "src/app/core/utf8.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using toml::Item;
using toml::ItemKind;

// The snapshot shows files larger than the editor accepts (masked line by
// line), up to this much of them.
constexpr std::size_t snapshot_read_limit = 16 * 1024 * 1024;

// A cut at a byte count may split the last character: it goes whole.
void drop_split_character(std::string& text) {
  // Steps back over at most three continuation bytes, so that `lead - 1` is where the last
  // character starts. With "a" followed by E6 89, lead goes from 3 to 2, the byte at 1 announces
  // three bytes, only two are there, and the text is cut to "a".
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xc0) == 0x80) --lead;
  if (lead == 0) return;
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  // ASCII and a stray continuation byte both count as length 1 and are never cut here; malformed
  // text is left for the caller's UTF-8 check.
  const std::size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
  if (text.size() - (lead - 1) < length) text.resize(lead - 1);
}

void redact_value(const Item& value, bool masked, std::vector<const Item*>& out);

// Collects the values to mask below an item. A table has no value to replace, so `masked` is
// handed down instead: in [mcp_servers.x.env] the key env turns it on for every value of that
// table, whatever the value's own key is. The pointers lead into the document, which must stay
// alive and unchanged until they are used.
void redact_item(const Item& item, bool masked, std::vector<const Item*>& out) {
  switch (item.kind) {
    case ItemKind::Table:
      for (const auto& entry : item.entries) {
        redact_item(*entry.item, masked || is_header_set_key(entry.key) || is_sensitive_key(entry.key), out);
      }
      return;
    case ItemKind::ArrayOfTables:
      for (const auto& table : item.elements) {
        for (const auto& entry : table->entries) redact_item(*entry.item, masked || is_sensitive_key(entry.key), out);
      }
      return;
    default:
      redact_value(item, masked, out);
  }
}

void redact_value(const Item& value, bool masked, std::vector<const Item*>& out) {
  // A masked value with text of its own is taken whole, so a secret array or inline table becomes
  // one mask and nothing inside it is visited.
  if (masked && value.span) {
    out.push_back(&value);
    return;
  }
  // Containers that are not masked themselves are still searched: in args = [{ token = "x" }] only
  // "x" is collected.
  if (value.kind == ItemKind::Array) {
    for (const auto& element : value.elements) redact_value(*element, false, out);
  } else if (value.kind == ItemKind::InlineTable) {
    // A table that dotted keys inside braces made has no text of its own:
    // its values are masked one by one.
    for (const auto& entry : value.entries) {
      redact_value(*entry.item, masked || is_header_set_key(entry.key) || is_sensitive_key(entry.key), out);
    }
  }
}

// The fallback when there is no usable document. Without a parse it cannot tell which table a line
// belongs to, so every assignment loses its value, secret or not: `model = "a"` comes out as
// `model = "********"`.
std::string redact_lines(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // The line ending is split off and appended unchanged, so LF and CRLF files keep their line
    // structure.
    std::size_t content_end = line.size();
    while (content_end > 0 && (line[content_end - 1] == '\n' || line[content_end - 1] == '\r')) --content_end;
    const std::string_view content = line.substr(0, content_end);
    const std::string_view ending = line.substr(content_end);
    const std::size_t first = content.find_first_not_of(" \t");
    const std::string_view body = first == std::string_view::npos ? std::string_view() : content.substr(first);
    // The blank test must come first: front() on an empty view is undefined.
    if (trim_unicode(body).empty() || body.front() == '#' || body.front() == '[') {
      out.append(content);
    } else if (const std::size_t equals = content.find('='); equals != std::string_view::npos) {
      out.append(content.substr(0, equals + 1));
      out += fmt::format(" \"{}\"", secret_mask);
    } else {
      // A line without an equals sign may continue a multi-line value, so its text is dropped and
      // only the indentation stays. `first` is a real position here, as blank lines were handled
      // above.
      out.append(content.substr(0, first));
      out += "# hidden while TOML is invalid";
    }
    out.append(ending);
  }
  return out;
}

// A missing key and a value of another type both give an empty string, so the caller cannot tell
// them apart.
std::string string_at(const toml::Document& doc, const toml::KeyPath& path) {
  const Item* item = doc.find(path);
  return item && item->as_string() ? *item->as_string() : std::string();
}

bool bool_at(const toml::Document& doc, const toml::KeyPath& path) {
  const Item* item = doc.find(path);
  return item && item->as_bool() ? *item->as_bool() : false;
}

// Nested keys count only through standard tables.
const Item* standard_table(const toml::Document& doc, const toml::KeyPath& path) {
  // Each step, the last included, must be a standard table. With features = { goals = true } the
  // path {"features"} gives null, because that is an inline table.
  const Item* item = &doc.root();
  for (const auto& name : path) {
    if (!item->is_table()) return nullptr;
    item = item->find(name);
    if (item == nullptr) return nullptr;
  }
  return item->is_table() ? item : nullptr;
}

std::string member_string(const Item& table, std::string_view key) {
  const Item* item = table.find(key);
  return item && item->as_string() ? *item->as_string() : std::string();
}

// Follows model_provider to the entry of that name under model_providers. Null when the id is not
// a string or no standard table carries that name; the result belongs to the document.
const Item* current_provider(const toml::Document& doc) {
  const Item* id = doc.find({"model_provider"});
  const Item* providers = standard_table(doc, {"model_providers"});
  if (!id || !id->as_string() || !providers) return nullptr;
  const Item* entry = providers->find(*id->as_string());
  return entry && entry->is_table() ? entry : nullptr;
}

// A boolean features.image_generation decides alone, and inverted: false there gives true here.
// Without it the current provider must carry the x-openai-actor-authorization header as a string
// in an inline http_headers table, and must set requires_openai_auth to false, since a missing
// value counts as true.
bool image_generation_compatibility(const toml::Document& doc) {
  if (const Item* features = standard_table(doc, {"features"})) {
    const Item* flag = features->find("image_generation");
    if (flag && flag->as_bool()) return !*flag->as_bool();
  }
  const Item* provider = current_provider(doc);
  if (provider == nullptr) return false;
  const Item* auth = provider->find("requires_openai_auth");
  const bool requires_auth = auth && auth->as_bool() ? *auth->as_bool() : true;
  const Item* headers = provider->find("http_headers");
  if (!headers || !headers->is_inline_table()) return false;
  const Item* actor = headers->find("x-openai-actor-authorization");
  return actor && actor->as_string() && !requires_auth;
}

// Orders by lower-cased key; the stable sort keeps keys that differ only in case in document
// order, so B, a, b becomes a, B, b.
template <class Summary, class Key>
void sort_by_lower(std::vector<Summary>& list, Key key) {
  std::stable_sort(list.begin(), list.end(), [&](const Summary& a, const Summary& b) {
    return common::unicode_lower(key(a)) < common::unicode_lower(key(b));
  });
}

std::vector<records::ProviderSummary> collect_model_providers(const toml::Document& doc) {
  std::vector<records::ProviderSummary> list;
  const Item* providers = standard_table(doc, {"model_providers"});
  if (providers == nullptr) return list;
  for (const auto& entry : providers->entries) {
    if (!entry.item->is_table()) continue;
    const Item* name = entry.item->find("name");
    // A provider without a string name is listed under its key.
    list.push_back({entry.key, name && name->as_string() ? *name->as_string() : entry.key,
                    member_string(*entry.item, "base_url"), member_string(*entry.item, "wire_api")});
  }
  sort_by_lower(list, [](const auto& p) -> const std::string& { return p.id; });
  return list;
}

std::vector<records::McpServerSummary> collect_mcp_servers(const toml::Document& doc) {
  std::vector<records::McpServerSummary> list;
  const Item* servers = standard_table(doc, {"mcp_servers"});
  if (servers == nullptr) return list;
  for (const auto& entry : servers->entries) {
    const Item& table = *entry.item;
    if (!table.is_table()) continue;
    records::McpServerSummary s;
    s.name = entry.key;
    const Item* enabled = table.find("enabled");
    // A server is on unless the file says otherwise: only an explicit enabled = false turns it
    // off.
    s.enabled = enabled && enabled->as_bool() ? *enabled->as_bool() : true;
    const Item* command = table.find("command");
    if (command && command->as_string()) s.command = *command->as_string();
    if (const Item* args = table.find("args"); args && args->kind == ItemKind::Array) {
      for (const auto& element : args->elements) {
        // Elements that are not strings are skipped, so ["-y", 3] is shown as just "-y".
        if (element->as_string()) s.args.push_back(*element->as_string());
      }
    }
    const Item* url = table.find("url");
    if (url && url->as_string()) s.url = *url->as_string();
    const std::string type = member_string(table, "type");
    // The presence of a url decides before the type does, even when the url is empty. "sse" is
    // reported as "http", and anything else without a url as "stdio".
    s.transport = s.url || type == "sse" || type == "http" ? "http" : "stdio";
    s.has_sensitive_values = table_has_sensitive_keys(table);
    list.push_back(std::move(s));
  }
  sort_by_lower(list, [](const auto& s) -> const std::string& { return s.name; });
  return list;
}

// One read of the relay file per field; any failure gives nothing.
std::optional<std::string> relay_member(const fs::path& config_path, const char* key) {
  auto text = read_codex_text_file(image_relay_config_path(config_path), config_text_limit);
  // A file over the limit is treated like an unreadable one instead of being parsed from a cut
  // text.
  if (!text || text->size() > config_text_limit) return std::nullopt;
  auto value = records::parse_json_text(*text, records::DuplicateKeys::refuse);
  if (!value || !value->is_object()) return std::nullopt;
  const auto found = value->find(key);
  if (found == value->end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

// An error counts as "not there", and so does a directory of that name.
bool snapshot_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
  const std::string lower = ascii_lower(key);
  // This exception has to precede the tests below: api_key_env_var contains api_key, yet by its
  // name it holds a variable's name and not the secret itself.
  if (lower.ends_with("_env_var")) return false;
  return lower.find("api_key") != std::string::npos || lower.find("password") != std::string::npos ||
         lower.find("secret") != std::string::npos || lower == "token" || lower == "authorization" ||
         lower.ends_with("_token");
}

bool is_header_set_key(std::string_view key) {
  // The whole key must match, so env counts but env_key does not.
  const std::string lower = ascii_lower(key);
  return lower == "http_headers" || lower == "headers" || lower == "env";
}

bool table_has_sensitive_keys(const Item& table) {
  for (const auto& entry : table.entries) {
    // The key alone is enough, so an env table with nothing in it also counts.
    if (is_header_set_key(entry.key) || is_sensitive_key(entry.key)) return true;
    if (entry.item->is_table() && table_has_sensitive_keys(*entry.item)) return true;
  }
  return false;
}

std::string redact_config_text(std::string_view text) {
  auto parsed = parse_config_text(text);
  if (!parsed) return redact_lines(text);
  toml::Document& doc = *parsed;
  std::vector<const Item*> masked;
  for (const auto& entry : doc.root().entries) redact_item(*entry.item, is_sensitive_key(entry.key), masked);
  if (masked.empty()) return doc.text();
  // If the replacement fails, the text still goes out masked, by lines. The document changed here
  // is a local one, so the caller's text stays as it was.
  if (auto replaced = doc.replace_values(masked, secret_mask); !replaced) return redact_lines(text);
  return doc.text();
}

std::expected<records::CodexConfigSnapshot, ManagerError> config_snapshot(const fs::path& path, bool codex_running) {
  // Must run before anything is read, because the rewrite may change config.toml and the record
  // has to show the result.
  if (auto migrated = migrate_legacy_relay_provider(path); !migrated) return std::unexpected(migrated.error());
  records::CodexConfigSnapshot s;
  s.path = platform::path_to_utf8(path);
  const fs::path auth_path = auth_json_path(path);
  s.auth_path = platform::path_to_utf8(auth_path);

  // An unreadable auth.json is only noted in the record. A null key counts as no key, and a string
  // of nothing but white space as not configured.
  if (auto auth = read_auth_json(auth_path); !auth) {
    s.auth_error = auth.error().display();
  } else if (const auto key = auth->find("OPENAI_API_KEY"); key != auth->end() && !key->second.is_null()) {
    if (key->second.is_string()) {
      s.api_key_configured = !trim_unicode(key->second.get_ref<const std::string&>()).empty();
    } else {
      s.auth_error = "auth.json 中的 OPENAI_API_KEY 必须是字符串";
    }
  }

  // Without the file, `raw` stays empty and the steps below work on empty text.
  s.exists = snapshot_regular_file_at(path);
  if (s.exists) {
    auto text = read_codex_text_file(path, snapshot_read_limit);
    if (text && text->size() > snapshot_read_limit) {
      // Shown as far as read (refused below as over 2 MiB), so that the
      // screen still offers the backup and the folder.
      text->resize(snapshot_read_limit);
      // Must precede the UTF-8 check: a valid file whose last character was split by the cut would
      // otherwise be refused.
      drop_split_character(*text);
      if (!is_valid_utf8(*text)) text = std::unexpected(std::string(invalid_utf8_reason));
    }
    if (!text) return std::unexpected(ManagerError::internal(fmt::format("读取 config.toml 失败：{}", text.error())));
    s.raw = std::move(*text);
  }
  s.redacted_raw = redact_config_text(s.raw);

  // When the text does not parse, the settings taken from it keep their defaults, while the paths,
  // both texts and the backup flag are filled all the same.
  if (auto parsed = parse_config_text(s.raw); !parsed) {
    s.parse_error = parsed.error().display();
  } else {
    const toml::Document& doc = *parsed;
    s.provider = string_at(doc, {"model_provider"});
    if (const Item* provider = current_provider(doc)) s.base_url = member_string(*provider, "base_url");
    s.image_generation_compatibility = image_generation_compatibility(doc);
    s.image_generation_api_key_configured = image_relay_configured(path);
    s.model = string_at(doc, {"model"});
    s.reasoning_effort = string_at(doc, {"model_reasoning_effort"});
    s.personality = string_at(doc, {"personality"});
    s.approval_policy = string_at(doc, {"approval_policy"});
    s.sandbox_mode = string_at(doc, {"sandbox_mode"});
    s.disable_response_storage = bool_at(doc, {"disable_response_storage"});
    if (const Item* features = standard_table(doc, {"features"})) {
      const Item* goals = features->find("goals");
      s.goal_mode = goals && goals->as_bool() && *goals->as_bool();
    }
    s.providers = collect_model_providers(doc);
    s.mcp_servers = collect_mcp_servers(doc);
    // A missing or blank model leaves the record's own default in place, whereas a missing base
    // URL becomes an empty string.
    if (auto model = relay_member(path, "model"); model && !trim_unicode(*model).empty()) {
      s.image_generation_model = *model;
    }
    s.image_generation_base_url = relay_member(path, "base_url").value_or("");
  }
  s.backup_available = snapshot_regular_file_at(sibling_path(path, "bak"));
  s.codex_running = codex_running;
  s.relay_api_base = std::string(build_config::relay_api_base);
  return s;
}

}  // namespace tvq::app
