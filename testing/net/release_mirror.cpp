/*
 * Answers a loopback HTTPS server's requests as a release mirror. Each request passes through
 * answer and answer_path, which tell the latest release from the older ones by the path; package
 * and history files become "/files/<name>" and go to serve_file, so Range works the same for both.
 * Publishing, pacing and answering share mutex_, so a test may change the mirror from its own
 * thread while the server answers.
 */
#include "testing/net/release_mirror.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/path_text.h"

namespace tvq::testing {
namespace {

constexpr std::string_view latest = "/codex/latest/";
constexpr std::string_view history_repository = "/zorvdev0/zorv-codex-mirror";

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

// The CA comes first because the server presents the identity it signed. A request that arrives
// before server_ is assigned can still be answered, since answer and the methods it calls do not
// use server_.
ReleaseMirror::ReleaseMirror() : ca_(make_test_ca()) {
  server_ = std::make_unique<LoopbackHttpsServer>([this](const HttpRequest& request) { return answer(request); },
                                                  ca_.server);
}

std::string ReleaseMirror::base() const { return server_->origin() + "/codex"; }

// The whole swap happens under mutex_, which answer_path holds too, so no answer mixes two
// releases. A transfer already begun keeps its old bytes, because the reply shares ownership of
// them.
void ReleaseMirror::publish(MirrorRelease release) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(release.manifest);
  checksums_ = std::move(release.checksums);
  packages_.clear();
  for (auto& [name, bytes] : release.packages) packages_.add(name, std::move(bytes));
}

std::string ReleaseMirror::authority() const {
  const std::string origin = server_->origin();
  return origin.substr(origin.find("://") + 3);
}

std::string ReleaseMirror::history_download_base() const {
  return fmt::format("{}{}/releases/download", server_->origin(), history_repository);
}

void ReleaseMirror::publish_history(MirrorHistory history) {
  std::lock_guard lock(mutex_);
  history_files_.clear();
  for (auto& [name, bytes] : history.files) history_files_.add(name, std::move(bytes));
  // The bytes now live in history_files_; emptying the map keeps the moved-from strings out of
  // history_.
  history.files.clear();
  history_ = std::move(history);
}

void ReleaseMirror::throttle(std::size_t chunk, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  throttle_ = std::pair{chunk, pause};
}

void ReleaseMirror::unthrottle() {
  std::lock_guard lock(mutex_);
  throttle_.reset();
}

void ReleaseMirror::hold(std::size_t first) {
  std::lock_guard lock(mutex_);
  // At least 1, because paced takes a chunk of 0 to mean that no piece size was set.
  held_first_ = std::max<std::size_t>(first, 1);
  held_->store(true);
}

void ReleaseMirror::release() { held_->store(false); }

std::vector<MirrorRequest> ReleaseMirror::requests() const {
  std::vector<MirrorRequest> out;
  for (const auto& request : server_->requests()) {
    out.push_back({std::string(path_of(request.target)), request.range()});
  }
  return out;
}

std::size_t ReleaseMirror::count(std::string_view suffix) const {
  std::size_t n = 0;
  for (const auto& request : requests()) n += request.path.ends_with(suffix) ? 1 : 0;
  return n;
}

void ReleaseMirror::trust_in(Sandbox& sandbox) const {
  const auto bundle = sandbox.root() / "release-mirror-ca.pem";
  write_file(bundle, ca_.certificate_pem);
  sandbox.set_env("CURL_CA_BUNDLE", platform::path_to_utf8(bundle));
}

// The package answers go through the file server's Range and pacing rules.
HttpReply ReleaseMirror::paced(HttpRequest as_file, const ServedFiles& files) const {
  // The target has no query yet, so this one starts with '?': 65536 bytes and 50 ms give
  // "/files/win-x64?trickle=65536:50".
  if (throttle_) as_file.target += fmt::format("?trickle={}:{}", throttle_->first, throttle_->second.count());
  HttpReply reply = serve_file(as_file, files);
  if (held_->load()) {
    // The reply shares the flag itself, so release() reaches a transfer that is already under way.
    reply.hold = held_;
    if (reply.chunk == 0) reply.chunk = held_first_;
  }
  return reply;
}

HttpReply ReleaseMirror::answer_history(std::string_view path, const HttpRequest& request) const {
  const std::string api = fmt::format("/repos{}/releases", history_repository);
  if (path == api) {
    // Everything is on the first page; later pages are empty.
    if (request.target.find("&page=") != std::string::npos) return {200, "[]"};
    std::string list;
    for (const auto& [tag, json] : history_.releases) list += (list.empty() ? "" : ",") + json;
    return {200, "[" + list + "]"};
  }
  const std::string by_tag = api + "/tags/";
  if (path.starts_with(by_tag)) {
    const std::string_view tag = path.substr(by_tag.size());
    for (const auto& [known, json] : history_.releases) {
      if (known == tag) return {200, json};
    }
    return {404, R"({"message":"Not Found"})"};
  }
  const std::string downloads = fmt::format("{}/releases/download/", history_repository);
  if (path.starts_with(downloads)) {
    HttpRequest as_file = request;
    as_file.target = fmt::format("/files/{}", path.substr(downloads.size()));
    return paced(std::move(as_file), history_files_);
  }
  return {404, "not found"};
}

void ReleaseMirror::send_without_length(bool on) {
  std::lock_guard lock(mutex_);
  without_length_ = on;
}

HttpReply ReleaseMirror::answer(const HttpRequest& request) const {
  HttpReply reply = answer_path(request);
  // Taken only after answer_path has returned and unlocked: mutex_ is not recursive, so holding it
  // around that call would deadlock.
  std::lock_guard lock(mutex_);
  reply.chunked = reply.chunked || without_length_;
  return reply;
}

HttpReply ReleaseMirror::answer_path(const HttpRequest& request) const {
  const std::string_view path = path_of(request.target);
  std::lock_guard lock(mutex_);
  if (!path.starts_with(latest)) return answer_history(path, request);
  const std::string_view name = path.substr(latest.size());
  if (name == "manifest") return {200, manifest_};
  if (name == "checksums") return {200, checksums_};
  // The copy keeps the Range header but loses the client's query, so a request cannot choose
  // serve_file's options itself. A name that was not published gets its 404 there.
  HttpRequest as_file = request;
  as_file.target = fmt::format("/files/{}", name);
  return paced(std::move(as_file), packages_);
}

}  // namespace tvq::testing
