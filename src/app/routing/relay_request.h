#pragma once
// One request to the ZORVAPI relay: a JSON body POSTed over HTTPS, a JSON
// document back, the relay's own error texts passed on. The relay's answers
// can carry credentials: no body reaches a log line, and texts taken from
// a parser have their quoted values hidden.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view relay_https_only_text = "ZORVAPI 请求仅允许通过 HTTPS";

struct RelayRequestOptions {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A test CA a loopback relay is trusted by (test runs only).
  std::optional<std::filesystem::path> extra_ca_file;
};

// The address must parse ("ZORVAPI 地址无效：{}", internal) and be https
// (relay_https_only_text, engine); nothing is contacted.
std::expected<void, ManagerError> check_relay_address(std::string_view url);

// An answer read as one generic value (a repeated key keeps its last
// value) whatever its status: "{label}：响应格式无效：{parser text}" when
// it is not JSON. Outside 200..299 the failure's text is the body's
// string `message`, else (no `message` at all) its string `error`, else
// the label.
std::expected<nlohmann::json, ManagerError> read_relay_answer(std::string_view label, long status,
                                                              std::string_view body);

// A request body as the relay gets it: compact, keys in byte order.
// Internal "{failure_prefix}：text is not valid UTF-8" when it cannot be
// written.
std::expected<std::string, ManagerError> relay_request_text(const nlohmann::json& body,
                                                            std::string_view failure_prefix);

// The text of a refusal, chosen as above.
std::string relay_refusal_text(std::string_view label, const nlohmann::json& body);

// A parser's message with every double-quoted value in it replaced by
// "…": such a value is a piece of the document (a key, a token).
std::string quoted_values_hidden(std::string_view message);

// POSTs `body` unchanged with Content-Type application/json and
// Cache-Control no-store; no proxy setting of the manager applies. A
// transport failure is "{label}：{client text}"; "初始化 ZORVAPI 请求失败：{}"
// when no request can be made.
std::expected<nlohmann::json, ManagerError> relay_post_json(std::string_view url, std::string_view body,
                                                            std::string_view label,
                                                            const RelayRequestOptions& options = {});

}  // namespace tvq::app::routing
