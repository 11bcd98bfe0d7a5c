#include "net/http_client.h"

#include <fstream>

#include "logging/log.h"
#include "platform/environment.h"

// What both clients share: the proxy variables, the status phrases and the
// file download over the sink.
namespace tvq::net {
namespace {

constexpr std::string_view file_log_target = "zorv_tessarin_lib::net::http";

std::optional<std::string> non_empty_env(std::string_view name) {
  auto value = platform::env_var(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

EnvironmentProxy environment_proxy(std::string_view scheme) {
  EnvironmentProxy out;
  if (scheme == "https") {
    out.proxy = non_empty_env("https_proxy");
    if (!out.proxy) out.proxy = non_empty_env("HTTPS_PROXY");
  } else if (scheme == "http") {
    out.proxy = non_empty_env("http_proxy");
    if (!out.proxy) out.proxy = non_empty_env("HTTP_PROXY");
  }
  if (!out.proxy) out.proxy = non_empty_env("all_proxy");
  if (!out.proxy) out.proxy = non_empty_env("ALL_PROXY");
  out.no_proxy = non_empty_env("no_proxy");
  if (!out.no_proxy) out.no_proxy = non_empty_env("NO_PROXY");
  return out;
}

std::expected<DownloadResult, HttpError> download_to_file(std::string_view url,
                                                          const std::filesystem::path& path,
                                                          const DownloadOptions& options) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return std::unexpected(HttpError{HttpError::Kind::File, "cannot create the download file", 0});
  }
  auto result = download_to_sink(
      url, [&file](std::string_view bytes) {
        return static_cast<bool>(file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
      },
      options);
  file.close();
  const bool closed = !file.fail();
  if (result && !closed) {
    result = std::unexpected(HttpError{HttpError::Kind::File, "write error on the download file", 0});
    TVQ_WARN(file_log_target, "download failed: {}", result.error().text);
  }
  if (!result) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return result;
}

}  // namespace tvq::net
