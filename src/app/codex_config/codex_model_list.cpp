/*
 * Turns a base URL and an API key into a list of model ids by running the system's curl.
 * fetch_models takes the key from auth.json, while fetch_image_models takes both key and base URL
 * from the relay file. Both end in curl_get_models, which checks the key, builds the address
 * through model_list_request_url and hands the two to run_curl, whose captured output goes to
 * parse_model_list. A failed step returns its error at once, so no process starts until key and
 * address have passed.
 */
#include "src/app/codex_config/codex_model_list.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "codex-win-engine/src/process.h"
#include "records/codex_config_records.h"
#include "common/url_parse.h"
#include "records/json_text_reader.h"
#include "src/app/core/build_config.h"
#include "src/app/core/child_status_text.h"
#include "src/app/codex_config/codex_auth_file.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/config_input_checks.h"
#include "src/app/codex_config/image_relay_file.h"
#include "src/app/core/utf8.h"

namespace tvq::app {
namespace {

constexpr std::string_view no_key_text = "请先保存 API Key，再获取模型";

ManagerError engine(std::string text) { return ManagerError::engine(std::move(text)); }

// Gives is_loopback_host the bare IPv6 text it can parse, such as ::1, where the URL itself writes
// [::1].
std::string host_without_brackets(const common::Url& url) {
  return url.host_kind == common::Url::HostKind::Ipv6 ? common::serialize_ipv6(url.ipv6) : url.host_text();
}

std::expected<ModelIds, ManagerError> run_curl(const std::string& url, std::string_view key,
                                               std::chrono::nanoseconds deadline) {
  platform::ProcessCommand command;
  command.program = win_engine::system_tool_path();
  // --max-filesize equals model_list_body_limit, 2,097,152 bytes. -sS hides the progress meter but
  // keeps error messages, and --proto holds curl to the two schemes model_list_request_url lets
  // through.
  command.args = {"-sS",         "--fail", "--proto",  "=http,https", "--max-time", "15", "--max-filesize",
                  "2097152",     "--header", "@-",     url};
  command.creation_flags = platform::create_no_window;
  command.input = platform::ProcessCommand::Input::pipe;
  command.output = platform::ProcessCommand::Output::capture;
  auto child = platform::Child::start(command);
  if (!child) return std::unexpected(engine(fmt::format("curl 不可用：{}", child.error())));
  // A curl we cannot hand the key to is ended at once, not left waiting.
  if (!child->has_input()) {
    win_engine::taskkill_tree(*child);
    return std::unexpected(ManagerError::internal("无法向模型请求写入凭据"));
  }
  std::string headers = fmt::format("Authorization: Bearer {}\nAccept: application/json\n", key);
  auto wrote = child->write_input(headers);
  // Blanks this copy of the key before the result is looked at, so the failure path below clears
  // it too.
  std::fill(headers.begin(), headers.end(), '\0');
  if (!wrote) {
    win_engine::taskkill_tree(*child);
    return std::unexpected(ManagerError::internal(fmt::format("写入模型请求凭据失败：{}", wrote.error())));
  }
  // curl reads the header file to its end, so the request cannot go out while this pipe stays
  // open.
  child->close_input();
  auto output = win_engine::collect_captured(*child, win_engine::Deadlines{.stall = std::nullopt, .total = deadline});
  if (!output) {
    return std::unexpected(engine(fmt::format("获取模型失败：{}", win_engine::child_error_text(output.error()))));
  }
  // With --fail, an HTTP status of 400 or above also ends here, so an error page is not parsed as
  // a model list.
  if (output->exit_code != 0) {
    return std::unexpected(engine(fmt::format(
        "模型接口请求失败（curl 状态 {}），请检查 Base URL、API Key 和网络", child_status_text(*output))));
  }
  return parse_model_list(output->stdout_bytes);
}

}  // namespace

std::expected<ModelIds, ManagerError> parse_model_list(std::string_view body) {
  if (body.size() > model_list_body_limit) return std::unexpected(engine("模型列表响应超过 2 MiB"));
  // The reader's own words name JSON details the user cannot act on.
  auto response = records::read_models_response_text(body);
  if (!response) return std::unexpected(engine("模型接口未返回标准的 data 数组"));
  ModelIds ids;
  for (const auto& entry : response->data) {
    const std::string_view id = trim_unicode(entry.id);
    // A bad entry is skipped without failing the list: an id of 256 bytes stays, one of 257 is
    // dropped.
    if (id.empty() || id.size() > model_id_limit || !is_valid_utf8(id) || holds_control_character(id)) continue;
    ids.emplace_back(id);
  }
  // unique only drops equal neighbours, so the sort must come first: b, a, b becomes a, b, b and
  // then a, b. Cutting to the limit afterwards keeps duplicates from using up places.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > model_list_limit) ids.resize(model_list_limit);
  // Reached also when every entry was skipped, so a successful result holds at least one id.
  if (ids.empty()) return std::unexpected(engine("模型接口没有返回可用模型"));
  return ids;
}

std::expected<std::string, ManagerError> model_list_request_url(std::string_view base_url) {
  std::string_view base = trim_unicode(base_url);
  if (base.empty()) base = build_config::model_list_default_base;
  auto parsed = common::parse_url(base);
  if (!parsed) return std::unexpected(engine("Base URL 无效，无法获取模型"));
  common::Url url = std::move(*parsed);
  // The address becomes a curl argument, so user info in it would show on the command line.
  if (!url.username.empty() || !url.password.empty()) {
    return std::unexpected(engine("Base URL 不能包含用户名或密码"));
  }
  if (url.scheme != "https" && url.scheme != "http") {
    return std::unexpected(engine("获取模型仅支持 http 或 https Base URL"));
  }
  if (url.scheme == "http" && !is_loopback_host(host_without_brackets(url))) {
    return std::unexpected(engine("非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输"));
  }
  url.query.reset();
  url.fragment.reset();
  while (url.path.ends_with('/')) url.path.pop_back();
  // A path of "/v1//" has lost both slashes by now and becomes "/v1/models"; a bare "/" becomes
  // "/models".
  url.path += "/models";
  return url.serialize();
}

std::expected<ModelIds, ManagerError> curl_get_models(std::string_view base_url, std::string_view api_key,
                                                      std::chrono::nanoseconds deadline) {
  const std::string_view key = trim_unicode(api_key);
  if (key.empty()) return std::unexpected(engine(std::string(no_key_text)));
  if (!api_key_is_valid(key)) return std::unexpected(engine("API Key 格式无效"));
  auto url = model_list_request_url(base_url);
  if (!url) return std::unexpected(url.error());
  return run_curl(*url, key, deadline);
}

std::expected<ModelIds, ManagerError> fetch_models(std::string_view base_url) {
  auto config = codex_config_path();
  if (!config) return std::unexpected(config.error());
  auto auth = read_auth_json(auth_json_path(*config));
  if (!auth) return std::unexpected(auth.error());
  const auto stored = auth->find("OPENAI_API_KEY");
  if (stored == auth->end() || !stored->second.is_string()) return std::unexpected(engine(std::string(no_key_text)));
  const std::string_view key = trim_unicode(stored->second.get_ref<const std::string&>());
  if (key.empty()) return std::unexpected(engine(std::string(no_key_text)));
  if (!api_key_is_valid(key)) return std::unexpected(engine("auth.json 中的 API Key 格式无效"));
  return curl_get_models(base_url, key);
}

std::expected<ModelIds, ManagerError> fetch_image_models() {
  auto config = codex_config_path();
  if (!config) return std::unexpected(config.error());
  auto text = read_codex_text_file(image_relay_config_path(*config), config_text_limit);
  if (!text) return std::unexpected(engine("请先保存生图 API Key，再获取模型"));
  auto value = records::parse_json_text(*text, records::DuplicateKeys::refuse);
  if (!value || !value->is_object()) return std::unexpected(engine("独立生图配置无效"));
  // A missing or non-string member reads as empty: an empty api_key is then refused by
  // curl_get_models, while an empty base_url selects the default base.
  const auto text_member = [&](const char* name) -> std::string {
    const auto found = value->find(name);
    return found != value->end() && found->is_string() ? found->get_ref<const std::string&>() : std::string();
  };
  return curl_get_models(text_member("base_url"), text_member("api_key"));
}

}  // namespace tvq::app
