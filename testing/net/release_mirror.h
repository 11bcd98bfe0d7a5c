#pragma once
// A Codex release mirror on 127.0.0.1 over TLS for the Windows update
// tests: "<base>/latest/manifest", "<base>/latest/checksums" and the three
// package addresses "<base>/latest/win", "win-x64" and "win-arm64". A test
// publishes a release (and may publish a newer one while a transfer runs),
// can slow package transfers down, and reads back every request. Package
// requests with a Range "bytes=N-" are answered 206. Clients trust it
// through its test CA (curl: CURL_CA_BUNDLE, see trust_in).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/net/test_ca.h"
#include "testing/sandbox.h"

namespace tvq::testing {

struct MirrorRelease {
  std::string manifest;
  std::string checksums;
  // "win", "win-x64", "win-arm64" -> package bytes; a name left out is 404.
  std::map<std::string, std::string> packages;
};

// Older releases as the code-hosting service lists them: each release's
// JSON as the service writes it (its assets' download addresses under
// history_download_base()), and the files by "<tag>/<name>".
struct MirrorHistory {
  std::vector<std::pair<std::string, std::string>> releases;  // tag -> release JSON, newest first
  std::map<std::string, std::string> files;
};

struct MirrorRequest {
  std::string path;  // "/codex/latest/win-x64"
  std::optional<std::string> range;
};

class ReleaseMirror {
 public:
  // Throws std::runtime_error when the CA or the listener cannot be made.
  ReleaseMirror();

  // "https://127.0.0.1:<port>/codex": what the feed is built from.
  std::string base() const;
  void publish(MirrorRelease release);
  // "127.0.0.1:<port>": the API host and the web host of the release
  // listing when it is served from here.
  std::string authority() const;
  // Serves the listing ("/repos/<repository>/releases", one page), each
  // release by tag and the files under "/<repository>/releases/download/".
  void publish_history(MirrorHistory history);
  // "https://127.0.0.1:<port>/<repository>/releases/download".
  std::string history_download_base() const;
  // Package bodies go out `chunk` bytes at a time with `pause` between.
  void throttle(std::size_t chunk, std::chrono::milliseconds pause);
  void unthrottle();
  // Package transfers begun while held stop after their first `first`
  // bytes (a throttled one after its first piece) until release(); the rest
  // then goes out in pieces of that size.
  void hold(std::size_t first = 16 * 1024);
  void release();

  // Every answer from now on goes out chunked, with no length at all.
  void send_without_length(bool on);

  std::vector<MirrorRequest> requests() const;
  // Requests whose path ends with `suffix` ("latest/win-x64").
  std::size_t count(std::string_view suffix) const;

  // Makes curl started in the sandbox trust the mirror.
  void trust_in(Sandbox& sandbox) const;

 private:
  HttpReply answer(const HttpRequest& request) const;
  HttpReply answer_path(const HttpRequest& request) const;
  HttpReply answer_history(std::string_view path, const HttpRequest& request) const;
  HttpReply paced(HttpRequest as_file, const ServedFiles& files) const;

  TestCa ca_;
  mutable std::mutex mutex_;
  std::string manifest_;
  std::string checksums_;
  ServedFiles packages_;
  MirrorHistory history_;
  ServedFiles history_files_;
  std::optional<std::pair<std::size_t, std::chrono::milliseconds>> throttle_;
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  std::size_t held_first_ = 16 * 1024;
  bool without_length_ = false;
  std::unique_ptr<LoopbackHttpsServer> server_;
};

}  // namespace tvq::testing
