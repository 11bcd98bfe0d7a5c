/*
 * Carries out one curl command line over WinHTTP and returns curl's exit code. The arguments
 * become Options, the URL becomes a Target, and transfer_once makes one request with fresh handles
 * and streams the body into a Sink. Each of these stages hands a failure on as an Outcome, which
 * report prints in curl's form; only transient ones go round the retry loop in curl_transfer. The
 * total deadline runs on a thread of its own and ends the process directly, so it covers requests
 * and retry waits alike.
 */
#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/win32/utf16.h"
#include "testing/programs/curl_transfer.h"

namespace tvq::testing::programs {
namespace {

using platform::win32::to_utf16;
using platform::win32::to_utf8;

struct Options {
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
  bool follow = false;
  bool fail = false;
  bool https_only = false;
  bool resume = false;
  std::optional<std::uint64_t> max_filesize;
  // Zero stands for "not given" in both limits: the connect limit then falls back to 300 s, and no
  // total deadline is started.
  std::uint64_t connect_timeout_s = 0;
  std::uint64_t max_time_s = 0;
  unsigned retries = 0;
  std::optional<std::string> output;
  std::string url;
};

// curl's exit code and the text of its "curl: (N) text" line; `transient`
// failures are the ones "--retry" repeats.
struct Outcome {
  int code = 0;
  std::string text;
  bool transient = false;
};

// Accepts decimal digits only, to the end of the text: "12" gives 12, while "12k", "-1", an empty
// text or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::expected<Options, Outcome> parse(const std::vector<std::string>& args) {
  Options options;
  bool have_url = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-fL" || arg == "-fsSL" || arg == "-sSfL") {
      options.fail = options.follow = true;
      continue;
    }
    // Progress output is never written; revocation is not checked by WinHTTP.
    if (arg == "--no-progress-meter" || arg == "-sS" || arg == "--ssl-no-revoke" || arg == "--ssl-revoke-best-effort") {
      continue;
    }
    // These options take the next argument whatever it looks like, so "-o -x" names a file "-x".
    const bool takes_value = arg == "--proxy" || arg == "--noproxy" || arg == "--proto" || arg == "--proto-redir" ||
                             arg == "--connect-timeout" || arg == "--max-time" || arg == "--max-filesize" ||
                             arg == "--retry" || arg == "-C" || arg == "-o";
    if (!takes_value) {
      if (arg.starts_with("-")) return std::unexpected(Outcome{2, "option " + arg + ": is unknown"});
      if (have_url) return std::unexpected(Outcome{2, "the stand-in takes one URL"});
      options.url = arg;
      have_url = true;
      continue;
    }
    if (i + 1 == args.size()) return std::unexpected(Outcome{2, "option " + arg + ": requires parameter"});
    const std::string& value = args[++i];
    const auto count = number(value);
    const bool needs_number = arg == "--connect-timeout" || arg == "--max-time" || arg == "--max-filesize" ||
                              arg == "--retry";
    // Must come before the assignments below, which dereference `count` without a test of their
    // own.
    if (needs_number && !count) return std::unexpected(Outcome{2, "option " + arg + ": expected a proper numerical parameter"});
    if (arg == "--proxy") options.proxy = value;
    if (arg == "--noproxy") options.no_proxy = value;
    if (arg == "--proto") options.https_only = value == "=https";
    if (arg == "--connect-timeout") options.connect_timeout_s = *count;
    if (arg == "--max-time") options.max_time_s = *count;
    if (arg == "--max-filesize") options.max_filesize = *count;
    if (arg == "--retry") options.retries = static_cast<unsigned>(*count);
    if (arg == "-o") options.output = value;
    if (arg == "-C") {
      if (value != "-") return std::unexpected(Outcome{2, "the stand-in resumes only with \"-C -\""});
      options.resume = true;
    }
    // "--proto-redir =https": WinHTTP never follows https to http.
  }
  if (!have_url) return std::unexpected(Outcome{2, "no URL specified"});
  return options;
}

// Owns one WinHTTP handle. It cannot be copied, because two owners would close the same handle
// twice. In transfer_once the order of declaration makes the request close before its connection,
// and the connection before its session.
struct Handle {
  HINTERNET value = nullptr;
  explicit Handle(HINTERNET handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value != nullptr) WinHttpCloseHandle(value);
  }
};

struct Target {
  std::wstring host;
  std::string host_text;
  INTERNET_PORT port = 0;
  std::wstring path;
  bool secure = false;
};

std::expected<Target, Outcome> crack(const Options& options) {
  const Outcome malformed{3, "URL rejected: Malformed input to a URL function"};
  const auto wide = to_utf16(options.url);
  if (!wide) return std::unexpected(malformed);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl for pointers into `wide` instead of
  // copies. The pieces are therefore not null-terminated and must be read with their lengths,
  // while `wide` is still alive.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) return std::unexpected(malformed);
  if (options.https_only && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    const auto scheme = to_utf8(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength));
    return std::unexpected(
        Outcome{1, "Protocol \"" + scheme.value_or("?") + "\" not supported or disabled in libcurl"});
  }
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.host_text = to_utf8(target.host).value_or("?");
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query arrives apart from the path and has to be joined to it for the request: "/a" and
  // "?b=1" make "/a?b=1".
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return target;
}

// Of the errors mapped here only the timeout is transient, so a refused connection or an unknown
// host ends the run at once, whatever "--retry" says.
Outcome from_winhttp(DWORD error, const Target& target) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {6, "Could not resolve host: " + target.host_text};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {7, "Failed to connect to " + target.host_text + " port " + std::to_string(target.port) +
                     ": Connection refused"};
    case ERROR_WINHTTP_TIMEOUT:
      return {28, "Operation timed out", true};
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return {60, "SSL certificate problem: the server's certificate is not trusted (WinHTTP error " +
                      std::to_string(error) + ")"};
    default:
      return {56, "Failure when receiving data from the peer (WinHTTP error " + std::to_string(error) + ")"};
  }
}

// curl honours these when no "--proxy" is given.
std::optional<std::string> proxy_of(const Options& options) {
  // A "--proxy" that is given but empty also ends the search, and transfer_once then connects
  // directly. That is how a caller overrides a proxy from the environment.
  if (options.proxy) return options.proxy;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

// A missing file, a folder and a failed query all give 0, which transfer_once takes as nothing to
// resume.
std::uint64_t existing_size(const std::string& path) {
  const auto wide = to_utf16(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!wide || !GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The header is read as text because WINHTTP_QUERY_FLAG_NUMBER yields 32 bits, too few for 4 GiB
// and more. Without a usable header the result is nullopt, and then neither the size limit nor the
// short-read check applies.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  const auto narrow = to_utf8(std::wstring_view(text, size / sizeof(wchar_t)));
  return narrow ? number(*narrow) : std::nullopt;
}

// Standard output, or the "-o" file written through as it arrives (the
// engine watches its size), shared so that a cancel may delete it.
class Sink {
 public:
  static std::expected<Sink, Outcome> open(const std::optional<std::string>& path, bool append) {
    if (!path) return Sink(GetStdHandle(STD_OUTPUT_HANDLE), false);
    const auto wide = to_utf16(*path);
    const Outcome failed{23, "Failure writing output to destination"};
    if (!wide) return std::unexpected(failed);
    // OPEN_ALWAYS keeps the bytes already there, and the file pointer then moves behind them;
    // CREATE_ALWAYS empties an earlier file.
    HANDLE file = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(failed);
    if (append) SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END);
    return Sink(file, true);
  }
  // The moved-from sink gives up ownership, so the file is closed once. Standard output is not
  // owned and stays open.
  Sink(Sink&& other) noexcept : handle_(other.handle_), owned_(std::exchange(other.owned_, false)) {}
  Sink(const Sink&) = delete;
  ~Sink() {
    if (owned_) CloseHandle(handle_);
  }
  bool write(const char* data, DWORD size) {
    while (size > 0) {
      DWORD written = 0;
      // WriteFile may take fewer bytes than it was given, so the loop goes on with the rest. Zero
      // written counts as failure, since the loop might otherwise never end.
      if (!WriteFile(handle_, data, size, &written, nullptr) || written == 0) return false;
      data += written;
      size -= written;
    }
    return true;
  }

 private:
  Sink(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  HANDLE handle_;
  bool owned_;
};

Outcome transfer_once(const Options& options, const Target& target) {
  const auto proxy = proxy_of(options);
  const bool bypass_all = options.no_proxy == "*";
  std::wstring proxy_name;
  if (proxy && !proxy->empty() && !bypass_all) proxy_name = to_utf16(*proxy).value_or(L"");
  const DWORD access = proxy_name.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  Handle session(WinHttpOpen(L"curl", access, proxy_name.empty() ? WINHTTP_NO_PROXY_NAME : proxy_name.c_str(),
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.value == nullptr) return from_winhttp(GetLastError(), target);
  // curl waits 300 s for a connection unless told otherwise and never gives
  // up on a quiet transfer by itself (0: no limit).
  const int connect_ms = static_cast<int>(options.connect_timeout_s ? options.connect_timeout_s * 1000 : 300000);
  // The four limits are resolve, connect, send and receive. They are set on the session before the
  // request is made, so that the request inherits them.
  WinHttpSetTimeouts(session.value, 0, connect_ms, 0, 0);
  Handle connection(WinHttpConnect(session.value, target.host.c_str(), target.port, 0));
  if (connection.value == nullptr) return from_winhttp(GetLastError(), target);
  Handle request(WinHttpOpenRequest(connection.value, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.value == nullptr) return from_winhttp(GetLastError(), target);
  if (!options.follow) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.value, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  }
  // Resuming needs a named file with bytes in it: with 500 already there the header is "Range:
  // bytes=500-". Otherwise the whole body is requested.
  const std::uint64_t offset = options.resume && options.output ? existing_size(*options.output) : 0;
  const std::wstring range = offset > 0 ? L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n" : L"";
  // A header length of -1 lets WinHTTP measure the null-terminated text itself. Headers can be
  // queried only after the response has been received.
  if (!WinHttpSendRequest(request.value, range.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : range.c_str(),
                          range.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.value, nullptr)) {
    return from_winhttp(GetLastError(), target);
  }
  DWORD status = 0;
  DWORD status_size = sizeof status;
  WinHttpQueryHeaders(request.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
  // Without a fail option an error page is written out like any other body. With one, only
  // statuses that may pass by themselves are retried: 503 is, 404 is not.
  if (options.fail && status >= 400) {
    const bool transient = status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
                           status == 504;
    return {22, "The requested URL returned error: " + std::to_string(status), transient};
  }
  // A 200 would carry the file from its start, and appending that to the bytes already there would
  // corrupt the output.
  if (offset > 0 && status != 206) {
    return {33, "HTTP server doesn't seem to support byte ranges. Cannot resume."};
  }
  // For a 206 this is the length of the remaining part, not of the whole file, so the limit and
  // the short-read check both count only what this request brings.
  const auto length = content_length(request.value);
  if (length && options.max_filesize && *length > *options.max_filesize) return {63, "Maximum file size exceeded"};

  // Opened only after the checks above, so an HTTP error, an ignored range or an announced length
  // over the limit leaves an earlier output file untouched.
  auto sink = Sink::open(options.output, offset > 0);
  if (!sink) return sink.error();
  std::string buffer(64 * 1024, '\0');
  std::uint64_t received = 0;
  // Dereferences `length`, so callers must check it first. With 100 bytes announced and 60
  // received it reports 40 remaining.
  const auto short_read = [&]() -> Outcome {
    return {18, "transfer closed with " + std::to_string(*length - received) + " bytes remaining to read"};
  };
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.value, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      // Saved at once, before another call can change it. A break short of the announced length is
      // reported as curl's 18, and only other failures go through from_winhttp.
      const DWORD error = GetLastError();
      if (length && received < *length) return short_read();
      return from_winhttp(error, target);
    }
    // A successful read of zero bytes marks the end of the body; the check after the loop tells
    // whether it came too early.
    if (got == 0) break;
    received += got;
    // As curl 7.88 does, "--max-filesize" is held against an announced
    // length only: a body without one passes it, and the engine's own watch
    // of what curl writes is what stops it.
    if (!sink->write(buffer.data(), got)) return {23, "Failure writing output to destination"};
  }
  if (length && received < *length) return short_read();
  return {};
}

int report(const Outcome& outcome) {
  if (outcome.code == 2) {
    std::fprintf(stderr, "curl: %s\ncurl: try 'curl --help' for more information\n", outcome.text.c_str());
  } else {
    std::fprintf(stderr, "curl: (%d) %s\n", outcome.code, outcome.text.c_str());
  }
  std::fflush(stderr);
  return outcome.code;
}

// "--max-time" ends the whole run, wherever it is.
void start_total_deadline(std::uint64_t seconds) {
  if (seconds == 0) return;
  // Nothing cancels this thread, so curl_transfer suits a process that ends soon after it returns:
  // one that lived on would still be ended with code 28.
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::fprintf(stderr, "curl: (28) Operation timed out after %llu milliseconds\n",
                 static_cast<unsigned long long>(seconds * 1000));
    std::fflush(stderr);
    // Ends the process without waiting for the main thread, which may be blocked inside WinHTTP.
    TerminateProcess(GetCurrentProcess(), 28);
  }).detach();
}

}  // namespace

int curl_transfer(const std::vector<std::string>& args) {
  const auto options = parse(args);
  if (!options) return report(options.error());
  const auto target = crack(*options);
  if (!target) return report(target.error());
  start_total_deadline(options->max_time_s);
  for (unsigned attempt = 0;; ++attempt) {
    const Outcome outcome = transfer_once(*options, *target);
    if (outcome.code == 0) return 0;
    if (!outcome.transient || attempt >= options->retries) return report(outcome);
    // The wait doubles: 1, 2, then 4 s. With "--retry 2" there are at most three requests, and the
    // failure of the third is reported.
    const unsigned wait_s = 1u << attempt;
    std::fprintf(stderr, "Warning: Problem : %s. Will retry in %u seconds. %u retries left.\n", outcome.text.c_str(),
                 wait_s, options->retries - attempt);
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(wait_s));
  }
}

}  // namespace tvq::testing::programs
