/*
 * Answers requests from files kept in memory, with the behaviour a download test wants picked by
 * the query. serve_file first settles the answers that need no file bytes (echo, redirects, a
 * forced status), then applies Range, and last sets pacing, cuts, announced length and chunking on
 * a reply that shares the file's bytes. ServedFiles guards its map with a mutex and gives out
 * shared pointers, so files can be replaced or cleared while replies still use them.
 */
#include "testing/net/served_files.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tvq::testing {
namespace {

// The whole text must be a decimal number that fits: "12" gives 12, while "", "12x", "-1" and an
// overflow give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "a=1&b" gives a the value "1" and b an empty one. The last of two equal keys wins, and nothing
// is percent-decoded.
std::map<std::string, std::string, std::less<>> query_of(std::string_view query) {
  std::map<std::string, std::string, std::less<>> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    out[std::string(pair.substr(0, equals))] =
        equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1));
    // Without this break the last pair would be read forever: npos + 1 is 0, so nothing would be
    // removed.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The first offset of "bytes=N-" or "bytes=N-M" (the end is not honoured:
// downloads ask for the rest of the file).
std::optional<std::uint64_t> range_start(const HttpRequest& request) {
  const auto range = request.range();
  if (!range || !range->starts_with("bytes=")) return std::nullopt;
  const std::string_view spec = std::string_view(*range).substr(6);
  // "bytes=100-199" gives 100. A suffix range such as "bytes=-500" has no digits before the '-',
  // so it gives nothing and the whole file is served.
  return number(spec.substr(0, spec.find('-')));
}

}  // namespace

void ServedFiles::add(const std::string& name, std::string content) {
  std::lock_guard lock(mutex_);
  files_[name] = std::make_shared<const std::string>(std::move(content));
}

void ServedFiles::clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
}

std::shared_ptr<const std::string> ServedFiles::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : found->second;
}

LoopbackHttpServer::Handler ServedFiles::handler() const {
  return [this](const HttpRequest& request) { return serve_file(request, *this); };
}

HttpReply serve_file(const HttpRequest& request, const ServedFiles& files) {
  std::string_view target = request.target;
  const auto question = target.find('?');
  const auto query = query_of(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  const std::string_view path = target.substr(0, question);
  if (path == "/echo") {
    // What the request carried, for clients' POST tests.
    return {200, request.method + "\n" + request.header("Content-Type").value_or("") + "\n" + request.body};
  }
  if (!path.starts_with("/files/")) return {404, "not found"};
  const auto file = files.find(std::string(path.substr(7)));
  if (!file) return {404, "not found"};
  // A key that is present counts whatever its value where only presence is tested: "norange=0"
  // still ignores Range.
  const auto option = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = query.find(key);
    if (found == query.end()) return std::nullopt;
    return found->second;
  };
  // Redirects: "hops=<n>" to the same address with n-1 (served at 0),
  // "downgrade=1" to the same path over plain http.
  if (const auto hops = number(option("hops").value_or("0")).value_or(0); hops > 0) {
    // "?hops=2&status=500" leads to "?hops=1&status=500" and then to hops=0, where the 500 is
    // sent: the other options travel along to the last address.
    std::string next = std::string(path) + "?hops=" + std::to_string(hops - 1);
    for (const auto& [key, value] : query) {
      if (key != "hops") next += "&" + key + "=" + value;
    }
    return {302, "", std::chrono::milliseconds(0), {"Location: " + next}};
  }
  if (option("downgrade")) {
    return {302, "", std::chrono::milliseconds(0), {"Location: http://" + request.header("Host").value_or("") +
                                                    std::string(path)}};
  }
  if (const auto status = option("status")) {
    return {static_cast<int>(number(*status).value_or(500)), "status " + *status};
  }

  HttpReply reply;
  reply.shared_body = file;
  std::uint64_t start = 0;
  if (const auto from = range_start(request); from && !option("norange")) {
    // An empty file has no first byte, so even "bytes=0-" gets 416. Past this check the size is at
    // least 1, and size() - 1 below cannot wrap.
    if (*from >= file->size()) {
      reply.status = 416;
      reply.shared_offset = file->size();
      reply.headers.push_back("Content-Range: bytes */" + std::to_string(file->size()));
      return reply;
    }
    start = *from;
    reply.status = 206;
    reply.shared_offset = start;
    reply.headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" +
                            std::to_string(file->size() - 1) + "/" + std::to_string(file->size()));
  }
  reply.headers.push_back("Accept-Ranges: bytes");
  if (const auto trickle = option("trickle")) {
    const auto colon = trickle->find(':');
    // Without a colon the text is all size and the pause is 10 ms; an unreadable size falls back
    // to 1024 bytes.
    reply.chunk = static_cast<std::size_t>(number(std::string_view(*trickle).substr(0, colon)).value_or(1024));
    reply.chunk_pause = std::chrono::milliseconds(
        colon == std::string::npos ? 10 : number(std::string_view(*trickle).substr(colon + 1)).value_or(10));
  }
  // Offsets of the file; a request that starts beyond one is not cut.
  const auto cut_at = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const auto value = option(key);
    if (!value) return std::nullopt;
    const auto offset = number(*value);
    // drop=1000 on a request from 400 cuts after 600 body bytes. A resume from 1000 is not cut, so
    // a client that retries can reach the end.
    if (!offset || *offset <= start) return std::nullopt;
    return *offset - start;
  };
  reply.drop_after = cut_at("drop");
  reply.stall_after = cut_at("stall");
  if (const auto length = option("length")) reply.content_length = number(*length);
  if (option("chunked")) {
    // No length at all: the body from `start`, `repeat` times over.
    const std::uint64_t times = std::max<std::uint64_t>(number(option("repeat").value_or("1")).value_or(1), 1);
    std::string body;
    for (std::uint64_t i = 0; i < times; ++i) body.append(*file, static_cast<std::size_t>(start));
    reply.shared_body = std::make_shared<const std::string>(std::move(body));
    // The new body already begins at `start`, so the offset goes back to 0. From 400 in a
    // 1000-byte file, repeat=3 makes 1800 bytes.
    reply.shared_offset = 0;
    reply.chunked = true;
  }
  return reply;
}

}  // namespace tvq::testing
