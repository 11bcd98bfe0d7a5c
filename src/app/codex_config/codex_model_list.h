#pragma once
// Model lists from a provider's OpenAI-style "/models" endpoint, fetched with
// the system's curl. The API key travels on curl's standard input as a
// header file ("--header @-"), never on its command line, and never reaches
// a log line or an error text. Nothing here writes a file or takes a lock,
// so several fetches may run at once.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/errors/manager_error.h"

namespace tvq::app {

using errors::ManagerError;
using ModelIds = std::vector<std::string>;

inline constexpr std::size_t model_list_body_limit = 2 * 1024 * 1024;
inline constexpr std::size_t model_id_limit = 256;
inline constexpr std::size_t model_list_limit = 2000;
// curl's own limit ("--max-time 15") plus a margin, after which we end it.
inline constexpr std::chrono::seconds model_list_deadline{20};

// The ids of a `{"data":[{"id":…},…]}` body: trimmed, 1..256 bytes without
// control characters, sorted by bytes, each once, at most 2,000.
std::expected<ModelIds, ManagerError> parse_model_list(std::string_view body);

// The request address for a base URL (empty: the build's default base):
// absolute, no user info, https (http only to a loopback host); query and
// fragment dropped, trailing '/' removed, "/models" appended.
std::expected<std::string, ManagerError> model_list_request_url(std::string_view base_url);

// Checks the key and the base URL, then asks the provider through curl.
std::expected<ModelIds, ManagerError> curl_get_models(std::string_view base_url, std::string_view api_key,
                                                      std::chrono::nanoseconds deadline = model_list_deadline);

// With the key saved in auth.json.
std::expected<ModelIds, ManagerError> fetch_models(std::string_view base_url);

// With the base URL and key of the image-generation relay file.
std::expected<ModelIds, ManagerError> fetch_image_models();

}  // namespace tvq::app
