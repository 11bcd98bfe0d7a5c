/*
 * Pairs starting texts with deferred form edits and the exact result each should give. basic and
 * server build the inputs, and save, upsert and remove wrap them in a Run that does nothing until
 * it is called. The wrapped edits are given neither a path nor a text, so whoever uses a row must
 * first put its before text in place as config.toml, then call run, then compare. One table lists
 * edits that succeed, the other edits that are refused.
 */
#pragma once
// The form edits as tables: the file before, the operation, and the file
// after (or the refusal). The toml++ oracle test reads the same cases.

#include <functional>
#include <string>
#include <vector>

#include "src/app/codex_config/codex_config_forms.h"

namespace tvq::test::forms {

// Sets only the three texts that most rows need. The other fields keep the record's defaults,
// which the expected files show as no text for the choices and false for the flags: storage false,
// goals false and image_generation true.
inline records::CodexBasicConfigInput basic(std::string model, std::string provider, std::string base_url) {
  records::CodexBasicConfigInput input;
  input.model = std::move(model);
  input.provider = std::move(provider);
  input.base_url = std::move(base_url);
  return input;
}

// An absent original asks for a new server; a given one names the server to edit or rename. An
// empty string is not the same as absent: it counts as a given name and is refused, as the
// "previous name" row shows.
inline records::CodexMcpServerInput server(std::optional<std::string> original, std::string name, std::string transport,
                                           std::optional<std::string> command, std::vector<std::string> args,
                                           std::optional<std::string> url) {
  // The values are matched to the record's fields by position, with true for enabled. If two
  // fields of the same type changed places in the record, this would still compile and fill the
  // wrong ones.
  return {std::move(original), std::move(name), true, std::move(transport), std::move(command), std::move(args),
          std::move(url)};
}

using Run = std::function<app::SnapshotResult()>;

// The input is copied into the closure because the rows are run long after this call has returned.
inline Run save(records::CodexBasicConfigInput input) {
  return [input] { return app::save_basic_config(input, false); };
}
// With an original that exists, the edit changes that entry in place and may give it a new name.
// If the original is no longer in the file, the edit adds a new entry instead of failing: asking
// to turn "gone" into "b" leaves a alone and appends [mcp_servers.b].
inline Run upsert(records::CodexMcpServerInput input) {
  return [input] { return app::upsert_mcp_server(input, false); };
}
// Blanks around the name are ignored, so " docs " removes docs. That takes [mcp_servers.docs], its
// env sub-table and the comment right above the header, wherever the tables stand. The
// [mcp_servers] header stays even when the last server goes.
inline Run remove(std::string name) {
  return [name] { return app::delete_mcp_server(name, false); };
}

// The after text is the entire file, not just the changed keys. Comments, blank lines, tabs and
// odd spacing that an edit should have left alone are therefore part of the expectation.
struct GoldenCase {
  const char* name;
  std::string before;
  Run run;
  std::string after;
};

// A file with comments, blank lines, odd spacing, quoted keys and inline
// tables around the keys the forms own.
inline const std::string user_file =
    "# my Codex settings\n"
    "model   =  \"old-model\"   # keep this comment\n"
    "model_reasoning_effort = 'low'\n"
    "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
    "\n"
    "# servers below\n"
    "[mcp_servers.docs]\n"
    "command = \"npx\"\t# tabbed\n"
    "args = [\n"
    "  \"-y\", # package\n"
    "  \"docs\",\n"
    "]\n"
    "\n"
    "[mcp_servers.docs.env]\n"
    "DOCS_KEY = \"sk-docs\"\n"
    "\n"
    "[other]\n"
    "x = 1\n"
    "\n"
    "[mcp_servers.inline]\n"
    "\n"
    "[mcp_servers]\n"
    "flat = { command = \"flat-cmd\", env = { A = \"1\" } }\n";

// Many rows share user_file and differ only near the edited keys. They read that variable, so this
// must not be called before the program's static variables are initialised. An edit is expected to
// replace a value without moving its key: "model   =" keeps its wide spacing and its comment when
// the model becomes gpt-5. Rewriting args puts them on one line, though, and the comment inside
// the old array is lost.
inline std::vector<GoldenCase> golden_cases() {
  // The blanks around the model and the URL are there to be trimmed; the expected file has
  // neither.
  auto full = basic(" gpt-5 ", "zorv", " https://api.zorv.dev/v1 ");
  // Trimmed and put in lower case, this becomes "high". It also replaces a value in single quotes,
  // which comes back in double quotes.
  full.reasoning_effort = " HIGH ";
  full.approval_policy = "On-Request";
  // This key is written for either value of the flag, so a form left at its defaults still adds
  // disable_response_storage = false.
  full.disable_response_storage = true;
  // Ends up as goals in the [features] table. A file that already uses dotted keys such as
  // features.goals keeps that style and gets no [features] header.
  full.goal_mode = true;
  // The flag is stored reversed: true here gives image_generation = false, and the default false
  // gives true.
  full.image_generation_compatibility = true;
  // Empty texts mean removal. The old model and reasoning effort vanish, including the comment at
  // the end of the model's line, while provider keys that were never there are not added. The
  // flags are still written, because they have no empty state.
  auto cleared = basic("", "", "");
  // New top-level keys go after the last existing one and before the first header; with none, they
  // go to the front, but behind a byte-order mark. An existing provider keeps its name and
  // wire_api, while requires_openai_auth is set to true and an empty base URL removes the old one.
  // An inline server is rewritten as its own table after the others, with its line comment moved
  // to the new header. Switching transport drops the keys of the other kind: command and args for
  // http, url for stdio.
  return {
      {"basic settings into a user's file", user_file, save(full),
       "# my Codex settings\n"
       "model   =  \"gpt-5\"   # keep this comment\n"
       "model_reasoning_effort = \"high\"\n"
       "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
       "model_provider = \"zorv\"\n"
       "approval_policy = \"on-request\"\n"
       "disable_response_storage = true\n"
       "\n"
       "# servers below\n"
       "[mcp_servers.docs]\n"
       "command = \"npx\"\t# tabbed\n"
       "args = [\n"
       "  \"-y\", # package\n"
       "  \"docs\",\n"
       "]\n"
       "\n"
       "[mcp_servers.docs.env]\n"
       "DOCS_KEY = \"sk-docs\"\n"
       "\n"
       "[other]\n"
       "x = 1\n"
       "\n"
       "[mcp_servers.inline]\n"
       "\n"
       "[mcp_servers]\n"
       "flat = { command = \"flat-cmd\", env = { A = \"1\" } }\n"
       "\n"
       "[features]\n"
       "goals = true\n"
       "image_generation = false\n"
       "\n"
       "[model_providers]\n"
       "\n"
       "[model_providers.zorv]\n"
       "name = \"ZORV\"\n"
       "wire_api = \"responses\"\n"
       "requires_openai_auth = true\n"
       "base_url = \"https://api.zorv.dev/v1\"\n"},
      {"empty texts remove keys, absent stay absent", user_file, save(cleared),
       "# my Codex settings\n"
       "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
       "disable_response_storage = false\n"
       "\n"
       "# servers below\n"
       "[mcp_servers.docs]\n"
       "command = \"npx\"\t# tabbed\n"
       "args = [\n"
       "  \"-y\", # package\n"
       "  \"docs\",\n"
       "]\n"
       "\n"
       "[mcp_servers.docs.env]\n"
       "DOCS_KEY = \"sk-docs\"\n"
       "\n"
       "[other]\n"
       "x = 1\n"
       "\n"
       "[mcp_servers.inline]\n"
       "\n"
       "[mcp_servers]\n"
       "flat = { command = \"flat-cmd\", env = { A = \"1\" } }\n"
       "\n"
       "[features]\n"
       "goals = false\n"
       "image_generation = true\n"},
      {"a model before the first header, never at the end", "[mcp_servers.x]\ncommand = \"c\"\n",
       save(basic("m", "", "")),
       "model = \"m\"\ndisable_response_storage = false\n\n[mcp_servers.x]\ncommand = \"c\"\n\n[features]\ngoals = false\n"
       "image_generation = true\n"},
      {"an existing provider keeps its keys; headers lose only the actor",
       "features.goals = true\n"
       "[model_providers.p]\nname = \"Mine\"\nwire_api = \"chat\"\nbase_url = \"http://old\"\nrequires_openai_auth = false\n"
       "http_headers = { \"x-openai-actor-authorization\" = \"t\", Accept = \"json\" }\n",
       save(basic("", "p", "")),
       "features.goals = false\n"
       "features.image_generation = true\n"
       "model_provider = \"p\"\n"
       "disable_response_storage = false\n"
       "[model_providers.p]\nname = \"Mine\"\nwire_api = \"chat\"\nrequires_openai_auth = true\n"
       "http_headers = { Accept = \"json\" }\n"},
      {"a provider without base URL or entry leaves model_providers alone", "[model_providers.q]\nname = \"Q\"\n",
       save(basic("", "p", "")),
       "model_provider = \"p\"\ndisable_response_storage = false\n\n[model_providers.q]\nname = \"Q\"\n\n[features]\n"
       "goals = false\nimage_generation = true\n"},
      {"a new server after the existing ones", user_file,
       upsert(server(std::nullopt, "web", "HTTP", std::nullopt, {}, " http://localhost:3000/mcp ")),
       user_file + "\n[mcp_servers.web]\nenabled = true\ntype = \"http\"\nurl = \"http://localhost:3000/mcp\"\n"},
      {"a rename keeps place, comments, keys and sub-tables", user_file,
       upsert(server("docs", "manual", "stdio", "npx", {"-y", "manual"}, std::nullopt)),
       "# my Codex settings\n"
       "model   =  \"old-model\"   # keep this comment\n"
       "model_reasoning_effort = 'low'\n"
       "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
       "\n"
       "# servers below\n"
       "[mcp_servers.manual]\n"
       "command = \"npx\"\t# tabbed\n"
       "args = [\"-y\", \"manual\"]\n"
       "enabled = true\n"
       "type = \"stdio\"\n"
       "\n"
       "[mcp_servers.manual.env]\n"
       "DOCS_KEY = \"sk-docs\"\n"
       "\n"
       "[other]\n"
       "x = 1\n"
       "\n"
       "[mcp_servers.inline]\n"
       "\n"
       "[mcp_servers]\n"
       "flat = { command = \"flat-cmd\", env = { A = \"1\" } }\n"},
      {"switching to http drops command and args", user_file,
       upsert(server("docs", "docs", "http", std::nullopt, {}, "https://docs.example/mcp")),
       "# my Codex settings\n"
       "model   =  \"old-model\"   # keep this comment\n"
       "model_reasoning_effort = 'low'\n"
       "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
       "\n"
       "# servers below\n"
       "[mcp_servers.docs]\n"
       "enabled = true\n"
       "type = \"http\"\n"
       "url = \"https://docs.example/mcp\"\n"
       "\n"
       "[mcp_servers.docs.env]\n"
       "DOCS_KEY = \"sk-docs\"\n"
       "\n"
       "[other]\n"
       "x = 1\n"
       "\n"
       "[mcp_servers.inline]\n"
       "\n"
       "[mcp_servers]\n"
       "flat = { command = \"flat-cmd\", env = { A = \"1\" } }\n"},
      {"an inline server becomes a table after the others", user_file,
       upsert(server("flat", "flat", "stdio", "flat-cmd", {}, std::nullopt)),
       "# my Codex settings\n"
       "model   =  \"old-model\"   # keep this comment\n"
       "model_reasoning_effort = 'low'\n"
       "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
       "\n"
       "# servers below\n"
       "[mcp_servers.docs]\n"
       "command = \"npx\"\t# tabbed\n"
       "args = [\n"
       "  \"-y\", # package\n"
       "  \"docs\",\n"
       "]\n"
       "\n"
       "[mcp_servers.docs.env]\n"
       "DOCS_KEY = \"sk-docs\"\n"
       "\n"
       "[other]\n"
       "x = 1\n"
       "\n"
       "[mcp_servers.inline]\n"
       "\n"
       "[mcp_servers]\n"
       "\n"
       "[mcp_servers.flat]\n"
       "command = \"flat-cmd\"\n"
       "env = { A = \"1\" }\n"
       "enabled = true\n"
       "type = \"stdio\"\n"},
      {"an inline server keeps its end-of-line comment on its header",
       "[mcp_servers]\nflat = { command = \"flat-cmd\" }  # the flat one\nafter = 1\n",
       upsert(server("flat", "flat", "stdio", "flat-cmd", {}, std::nullopt)),
       "[mcp_servers]\nafter = 1\n\n[mcp_servers.flat]  # the flat one\ncommand = \"flat-cmd\"\nenabled = true\n"
       "type = \"stdio\"\n"},
      {"a byte-order mark stays in front", "\xEF\xBB\xBF# mine\nmodel = \"old\"\n", save(basic("new", "", "")),
       "\xEF\xBB\xBF# mine\nmodel = \"new\"\ndisable_response_storage = false\n\n[features]\ngoals = false\n"
       "image_generation = true\n"},
      {"a byte-order mark stays before a first key", "\xEF\xBB\xBF[mcp_servers.x]\ncommand = \"c\"\n",
       save(basic("m", "", "")),
       "\xEF\xBB\xBFmodel = \"m\"\ndisable_response_storage = false\n\n[mcp_servers.x]\ncommand = \"c\"\n\n[features]\n"
       "goals = false\nimage_generation = true\n"},
      {"deleting a split server removes all its tables", user_file, remove(" docs "),
       "# my Codex settings\n"
       "model   =  \"old-model\"   # keep this comment\n"
       "model_reasoning_effort = 'low'\n"
       "\"quoted.key\" = { a = 1, b = [ 1 , 2 ] }\n"
       "\n"
       "[other]\n"
       "x = 1\n"
       "\n"
       "[mcp_servers.inline]\n"
       "\n"
       "[mcp_servers]\n"
       "flat = { command = \"flat-cmd\", env = { A = \"1\" } }\n"},
      {"a previous name that is gone gives a new entry", "[mcp_servers.a]\ncommand = \"c\"\n",
       upsert(server("gone", "b", "stdio", "d", {}, std::nullopt)),
       "[mcp_servers.a]\ncommand = \"c\"\n\n[mcp_servers.b]\nenabled = true\ntype = \"stdio\"\ncommand = \"d\"\n"},
      {"back to stdio drops the URL, and args when none are left",
       "[mcp_servers.a]\ntype = \"http\"\nurl = \"http://h\"\nargs = [\"x\"]\n",
       upsert(server("a", "a", "stdio", "d", {}, std::nullopt)),
       "[mcp_servers.a]\ntype = \"stdio\"\nenabled = true\ncommand = \"d\"\n"},
      {"deleting the last server keeps mcp_servers", "[mcp_servers]\nonly = { command = \"c\" }\n", remove("only"),
       "[mcp_servers]\n"},
  };
}

// A row has no after text, only the message. The error is the full displayed text including its
// prefix, so a refusal for a different reason does not pass.
struct RefusalCase {
  const char* name;
  std::string before;
  Run run;
  std::string error;
};

// Nearly every row breaks a single rule, so its message can come from one check only. Sizes lie
// just past their limit: 8193 characters against 8192, and 129 arguments against 128.
inline std::vector<RefusalCase> refusal_cases() {
  const std::string e = "update engine error: ";
  // This file already holds docs, which makes that name taken for the rows that add or rename a
  // server.
  const std::string file = "[mcp_servers.docs]\ncommand = \"npx\"\n";
  auto effort = basic("", "", "");
  effort.reasoning_effort = "extreme";
  auto personality = basic("", "", "");
  personality.personality = "grumpy";
  auto approval = basic("", "", "");
  // Accepted choices are compared without regard to case, as the golden rows show, but an unknown
  // word is refused and not written through.
  approval.approval_policy = "always";
  auto sandbox = basic("", "", "");
  sandbox.sandbox_mode = "none";
  // Breaks three rules at once: the model is one character too long, the provider holds a space
  // and the effort is unknown. Only the message about the model is expected, which fixes the order
  // of the checks.
  auto order = basic(std::string(8193, 'm'), "bad id", "");
  order.reasoning_effort = "extreme";
  // The arguments are short and valid in themselves, so only their number can be the reason.
  std::vector<std::string> many(129, "a");
  return {
      {"model too long (wins over the rest)", file, save(order), e + "模型 不能超过 8192 个字符"},
      {"provider id", file, save(basic("", "bad id", "")),
       e + "供应商标识 只能包含字母、数字、短横线和下划线，且不超过 96 个字符"},
      {"base URL too long", file, save(basic("", "p", std::string(8193, 'u'))), e + "Base URL 不能超过 8192 个字符"},
      {"reasoning effort", file, save(effort), e + "不支持的推理等级"},
      {"personality", file, save(personality), e + "不支持的 Personality"},
      {"approval policy", file, save(approval), e + "不支持的审批策略"},
      {"sandbox mode", file, save(sandbox), e + "不支持的沙箱模式"},
      {"base URL without provider", file, save(basic("", "", "https://x")), e + "填写 Base URL 时必须同时填写供应商标识"},
      {"base URL unparsable", file, save(basic("", "p", "x/v1")), e + "Base URL 无效：relative URL without a base"},
      {"base URL scheme", file, save(basic("", "p", "ftp://x")), e + "Base URL 仅支持 http 或 https"},
      {"features inline", "features = { goals = true }\n", save(basic("m", "", "")), e + "features 必须是 TOML 表"},
      {"model_providers not a table", "model_providers = 1\n", save(basic("", "p", "https://x")),
       e + "model_providers 必须是 TOML 表"},
      {"provider entry inline", "[model_providers]\np = { name = \"P\" }\n", save(basic("", "p", "https://x")),
       e + "model_providers.p 必须是 TOML 表"},
      {"server name", file, upsert(server(std::nullopt, "a.b", "stdio", "c", {}, std::nullopt)),
       e + "MCP 名称 只能包含字母、数字、短横线和下划线，且不超过 96 个字符"},
      {"previous name", file, upsert(server("", "a", "stdio", "c", {}, std::nullopt)),
       e + "原 MCP 名称 只能包含字母、数字、短横线和下划线，且不超过 96 个字符"},
      {"transport", file, upsert(server(std::nullopt, "a", "ws", "c", {}, std::nullopt)),
       e + "MCP 传输类型必须是 stdio 或 http"},
      {"mcp_servers not a table", "mcp_servers = []\n", upsert(server(std::nullopt, "a", "stdio", "c", {}, std::nullopt)),
       e + "mcp_servers 必须是 TOML 表"},
      {"new server under a used name", file, upsert(server(std::nullopt, "docs", "stdio", "c", {}, std::nullopt)),
       e + "MCP 名称已存在：docs"},
      {"rename onto another server", file + "[mcp_servers.b]\n", upsert(server("b", "docs", "stdio", "c", {}, std::nullopt)),
       e + "MCP 名称已存在：docs"},
      {"empty http URL", file, upsert(server(std::nullopt, "a", "http", std::nullopt, {}, std::nullopt)),
       e + "MCP URL 无效：relative URL without a base"},
      {"bad port", file, upsert(server(std::nullopt, "a", "http", std::nullopt, {}, "http://h:99999/")),
       e + "MCP URL 无效：invalid port number"},
      {"http URL scheme", file, upsert(server(std::nullopt, "a", "http", std::nullopt, {}, "ws://h/")),
       e + "MCP URL 仅支持 http 或 https"},
      {"MCP URL too long", file, upsert(server(std::nullopt, "a", "http", std::nullopt, {}, std::string(8193, 'u'))),
       e + "MCP URL 不能超过 8192 个字符"},
      {"stdio without command", file, upsert(server(std::nullopt, "a", "stdio", " ", {}, std::nullopt)),
       e + "stdio MCP 必须填写命令"},
      {"command too long", file, upsert(server(std::nullopt, "a", "stdio", std::string(8193, 'c'), {}, std::nullopt)),
       e + "MCP 命令 不能超过 8192 个字符"},
      {"129 arguments", file, upsert(server(std::nullopt, "a", "stdio", "c", many, std::nullopt)),
       e + "MCP 参数不能超过 128 项"},
      {"argument too long", file, upsert(server(std::nullopt, "a", "stdio", "c", {std::string(8193, 'a')}, std::nullopt)),
       e + "MCP 参数 不能超过 8192 个字符"},
      {"delete an unknown server", file, remove(" nope "), e + "找不到 MCP：nope"},
      {"delete with a bad name", file, remove("a b"), e + "MCP 名称 只能包含字母、数字、短横线和下划线，且不超过 96 个字符"},
  };
}

}  // namespace tvq::test::forms
