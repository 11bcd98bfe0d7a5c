// A stand-in for the Codex desktop app, for the skin runtime's tests and
// never installed (POSIX only). It takes Codex's command line
// (--remote-debugging-address=, --remote-debugging-port=, --lang=,
// --proxy-pac-url=), starts Debian's chromium headless on a private port with
// a fresh profile, opens the fixture pages in it and, once they have loaded,
// serves a DevTools endpoint of its own on the address and port it was given:
//   GET /json/version, /json/list   fetched from Chromium; page URLs
//                                   http://127.0.0.1:<pages>/path?q become
//                                   app://codex/path?q, debugger URLs point
//                                   at this endpoint; pages are listed in the
//                                   order of the page list
//   WebSocket upgrades              spliced byte for byte to Chromium
//   GET /tvq/counts                 {"listRequests": N, "pages": {id: [size of
//                                   each message the client sent]}, "dialled":
//                                   [target id of each upgrade, in order]}
//   GET /tvq/open?/path             opens another fixture page (a new window)
//   GET /tvq/close/<id>             closes a window
// Pages: "/avatar-overlay..." is the pet window, "/plain..." a page without
// the Codex markers, anything else the Codex-shaped fixture window.
//
// Its state folder is TVQ_CODEX_STATE, else "codex-state" beside the
// program. There:
//   calls.jsonl  one line per start: {"args": [...]}
//   pid          this process's id, once its endpoint listens
//   pages.txt    optional; the page paths to open, one a line (default
//                "/index.html"), in listing order
// Chromium dies with it (parent-death signal) and SIGTERM ends both. It
// stays Chromium's parent: Codex's process is what runs from the install.
// Started without a port it starts no Chromium and serves nothing, as
// Codex started plainly, until SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include "testing/chromium_command.h"
#include "testing/programs/program_support.h"

#ifndef TVQ_CODEX_WINDOW_PAGE
#error "TVQ_CODEX_WINDOW_PAGE names the fixture page"
#endif

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

// The title has to stay equal to the one pages_loaded() expects for "/plain" paths, or start-up
// waits until its deadline and fails.
constexpr std::string_view plain_page =
    "<!doctype html><html><head><title>Plain page</title></head><body><main>Not Codex</main></body></html>";

// A file that cannot be opened reads as empty text, which is how a missing pages.txt leads to the
// default page.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path state_folder() {
  // A variable that is set but empty counts as unset.
  if (const char* value = std::getenv("TVQ_CODEX_STATE"); value != nullptr && *value != '\0') return value;
  return tvq::testing::programs::own_path().parent_path() / "codex-state";
}

// Finds the first argument of the form name=value. The '=' must follow the name directly: for
// "--lang", "--lang=de" gives "de", while "--language=de" is passed over because its character at
// index 6 is 'u'. "--lang=" gives an empty string, not nullopt.
std::optional<std::string> option(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& arg : args) {
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return arg.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// ---- the fixture pages Chromium shows ----

class PageServer {
 public:
  // Port 0 lets the system choose a free port, which port() then reads back. The acceptor already
  // listens when the constructor returns, so a connection made before serve() first runs waits in
  // the queue.
  PageServer() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    window_ = read_all(TVQ_CODEX_WINDOW_PAGE);
    if (window_.empty()) std::exit(3);
    std::thread([this] { serve(); }).detach();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    while (true) {
      tcp::socket socket(context_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) continue;
      std::thread([this, s = std::move(socket)]() mutable { answer(std::move(s)); }).detach();
    }
  }
  // Answers one request and closes: keep_alive(false) announces it and the socket is closed when
  // it goes out of scope. Apart from "/plain" paths each target gets the same window page, so a
  // new fixture path needs no registration here.
  void answer(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    const std::string target(request.target());
    const bool plain = target.starts_with("/plain");
    http::response<http::string_body> reply(target == "/favicon.ico" ? http::status::not_found : http::status::ok, 11);
    reply.set(http::field::content_type, "text/html; charset=utf-8");
    reply.body() = plain ? std::string(plain_page) : window_;
    reply.keep_alive(false);
    reply.prepare_payload();
    http::write(socket, reply, ec);
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::string window_;
};

// ---- Chromium ----

pid_t chromium_pid = -1;
// Stays empty until start_chromium() picks the folder, which tells end_chromium() that there is
// nothing to delete.
fs::path profile_folder;

// Kills the process group, so that Chromium's helper processes go too, and then the process by its
// own id, in case the child has not yet reached setpgid and no such group exists. The wait reaps
// it before its profile is deleted.
void end_chromium() {
  if (chromium_pid > 0) {
    ::kill(-chromium_pid, SIGKILL);
    ::kill(chromium_pid, SIGKILL);
    ::waitpid(chromium_pid, nullptr, 0);
    // Once reaped, the id may be given to another process, so a later call must not signal it.
    chromium_pid = -1;
  }
  if (profile_folder.empty()) return;
  tvq::testing::remove_chromium_socket_folder(profile_folder);
  std::error_code ignored;
  fs::remove_all(profile_folder, ignored);
}

// Walks PATH from left to right and returns the first executable "chromium". With
// "/usr/local/bin:/usr/bin" the colon is at 14, so the first candidate is in "/usr/local/bin" and
// 15 characters are dropped; the last entry has no colon and ends the loop. An unset PATH finds
// nothing.
std::optional<std::string> chromium_program() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Starts Chromium on the first page and returns the DevTools port it chose for itself. Failure
// does not return to the caller: the process exits with 10 without a program, 4 when the fork
// fails, 6 when Chromium ends early and 7 when no port appears within 60 seconds.
std::uint16_t start_chromium(const std::string& first_page) {
  const auto program = chromium_program();
  if (!program) std::exit(10);
  // Chromium makes its socket folder under TMPDIR and removes it only when it
  // shuts down cleanly; killed with this program, it would leave it in the
  // shared temporary folder. The test's runtime folder is for sockets and
  // goes with the test (a socket path holds at most 107 bytes, and Chromium
  // adds 45).
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0' &&
                                                            std::string_view(runtime).size() <= 60) {
    ::setenv("TMPDIR", runtime, 1);
  }
  profile_folder = state_folder() / ("profile-" + std::to_string(::getpid()));
  fs::remove_all(profile_folder);
  fs::create_directories(profile_folder);
  std::vector<std::string> args = tvq::testing::headless_chromium_command(*program, profile_folder, first_page);
  // Built before the fork because other threads are already running: between fork and exec the
  // child may make only async-signal-safe calls, and allocating memory is not one. The pointers
  // refer into args, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  // Linux ties the parent-death signal to the thread that forked, not to the whole process. Call
  // this from a thread that lasts as long as the program, as main's does; from a short-lived one
  // Chromium would be killed when that thread ends.
  const pid_t child = ::fork();
  if (child < 0) std::exit(4);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. If it died before
    // that, the child already has another parent and leaves here.
    if (::getppid() != parent) ::_exit(5);
    ::setpgid(0, 0);
    // Keeps Chromium from writing into this program's output and from holding the caller's pipes
    // open.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // A blocked signal mask survives fork and exec. main has blocked SIGTERM and SIGINT, so
    // without this reset Chromium would start with both blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  chromium_pid = child;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Chromium writes its chosen port as the first line of this file in its profile. A file that
    // is missing or still empty means another try after 50 ms.
    std::ifstream file(profile_folder / "DevToolsActivePort");
    std::string line;
    if (file && std::getline(file, line) && !line.empty()) return static_cast<std::uint16_t>(std::stoi(line));
    // A match means the child has ended and this call has reaped it, so its id is forgotten before
    // the exit.
    if (::waitpid(child, nullptr, WNOHANG) == child) {
      chromium_pid = -1;
      std::exit(6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  end_chromium();
  std::exit(7);
}

struct Fetched {
  unsigned status = 0;
  std::string body;
};

// Makes one blocking request on a connection of its own, so threads can call it at the same time.
// Any HTTP status is a result, a 404 included; nullopt means that connecting, sending or reading
// failed.
std::optional<Fetched> fetch(std::uint16_t port, http::verb method, const std::string& target) {
  try {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.keep_alive(false);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply);
    return Fetched{reply.result_int(), reply.body()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- the endpoint Codex's DevTools port shows ----

struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
  std::uint16_t chromium = 0;
  std::uint16_t pages = 0;
  std::vector<std::string> order;  // page paths in listing order

  // Guards the three records below, which connection threads change. The fields above need no lock
  // because main fills them in before it accepts the first connection, and they are only read
  // afterwards.
  std::mutex mutex;
  std::uint64_t list_requests = 0;
  std::map<std::string, std::vector<std::uint64_t>> messages;  // target id -> sizes
  std::vector<std::string> dialled;                              // target ids, in order of the upgrades

  std::string pages_origin() const { return "http://127.0.0.1:" + std::to_string(pages); }
  std::string own_origin() const { return address + ":" + std::to_string(port); }

  std::string app_url(const std::string& url) const {
    const std::string origin = pages_origin();
    if (!url.starts_with(origin)) return url;
    return "app://codex" + url.substr(origin.size());
  }
  std::string own_ws(const std::string& url) const {
    const std::string chromium_origin = "ws://127.0.0.1:" + std::to_string(chromium);
    if (!url.starts_with(chromium_origin)) return url;
    return "ws://" + own_origin() + url.substr(chromium_origin.size());
  }
  // Position of a Chromium page URL in the page list, by exact match. A page not on the list gets
  // order.size(): with two listed pages those rank 0 and 1 and others 2, so they come last.
  std::size_t rank(const std::string& url) const {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (url == pages_origin() + order[i]) return i;
    }
    return order.size();
  }

  // Returns nullopt when Chromium cannot be reached, answers with another status than 200 or sends
  // something that is not a JSON array; serve_connection() turns that into a 502.
  std::optional<std::string> list() {
    const auto fetched = fetch(chromium, http::verb::get, "/json/list");
    if (!fetched || fetched->status != 200) return std::nullopt;
    json entries = json::parse(fetched->body, nullptr, false);
    if (!entries.is_array()) return std::nullopt;
    std::stable_sort(entries.begin(), entries.end(), [this](const json& a, const json& b) {
      return rank(a.value("url", "")) < rank(b.value("url", ""));
    });
    for (auto& entry : entries) {
      if (entry.contains("url")) entry["url"] = app_url(entry["url"].get<std::string>());
      if (entry.contains("webSocketDebuggerUrl")) {
        entry["webSocketDebuggerUrl"] = own_ws(entry["webSocketDebuggerUrl"].get<std::string>());
      }
      // This link carries Chromium's private debugger address, which would lead a client past this
      // endpoint.
      entry.erase("devtoolsFrontendUrl");
    }
    return entries.dump();
  }
  std::optional<std::string> version() {
    const auto fetched = fetch(chromium, http::verb::get, "/json/version");
    if (!fetched || fetched->status != 200) return std::nullopt;
    json version = json::parse(fetched->body, nullptr, false);
    if (!version.is_object()) return std::nullopt;
    if (version.contains("webSocketDebuggerUrl")) {
      version["webSocketDebuggerUrl"] = own_ws(version["webSocketDebuggerUrl"].get<std::string>());
    }
    return version.dump();
  }
  std::string counts() {
    std::lock_guard lock(mutex);
    json pages_seen = json::object();
    for (const auto& [id, sizes] : messages) pages_seen[id] = sizes;
    return json{{"listRequests", list_requests}, {"pages", pages_seen}, {"dialled", dialled}}.dump();
  }
  // Also makes an empty message list for the target, so counts() shows a client that connected but
  // sent nothing. Dialling the same target again keeps the sizes already recorded.
  void count_dial(const std::string& id) {
    std::lock_guard lock(mutex);
    dialled.push_back(id);
    messages.try_emplace(id);
  }
  void count_message(const std::string& id, std::uint64_t size) {
    std::lock_guard lock(mutex);
    messages[id].push_back(size);
  }
};

// Follows the frames a client sends (masked, RFC 6455) to count whole
// messages and their payload sizes; the bytes themselves pass unchanged.
class FrameCounter {
 public:
  explicit FrameCounter(std::function<void(std::uint64_t)> on_message) : on_message_(std::move(on_message)) {}
  // Takes chunks cut at any point, because the position within a frame is kept between calls.
  // Header bytes are gathered one at a time, as the header's length is known only from its second
  // byte; payload is skipped in bulk. payload_left_ of 0 means the next byte belongs to a header.
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
      if (payload_left_ > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size - i));
        payload_left_ -= take;
        i += take;
        if (payload_left_ == 0) frame_done();
        continue;
      }
      header_.push_back(static_cast<unsigned char>(data[i++]));
      header_complete();
    }
  }

 private:
  void header_complete() {
    if (header_.size() < 2) return;
    // The low seven bits of the second byte are the length itself up to 125; 126 announces two
    // length bytes and 127 eight, high byte first. Example: 81 FE 01 00 and four mask bytes: FE &
    // 7F is 126, so the header has 2 + 2 + 4 = 8 bytes and the length is 01 << 8 | 00 = 256.
    const std::size_t length_bytes = (header_[1] & 0x7f) == 126 ? 2 : (header_[1] & 0x7f) == 127 ? 8 : 0;
    const std::size_t mask_bytes = (header_[1] & 0x80) ? 4 : 0;
    if (header_.size() < 2 + length_bytes + mask_bytes) return;
    std::uint64_t length = header_[1] & 0x7f;
    if (length_bytes > 0) {
      length = 0;
      for (std::size_t b = 0; b < length_bytes; ++b) length = (length << 8) | header_[2 + b];
    }
    fin_ = (header_[0] & 0x80) != 0;
    opcode_ = header_[0] & 0x0f;
    header_.clear();
    payload_left_ = length;
    // Opcodes from 8 up are control frames such as ping and close. They may arrive between the
    // fragments of a message, so they must neither add to its size nor end it.
    if (opcode_ < 8) message_bytes_ += length;
    // A frame without payload is finished here, since feed() would take the next byte as a new
    // header.
    if (payload_left_ == 0) frame_done();
  }
  void frame_done() {
    // A message may span several frames and is reported at the one marked final: 5 bytes without
    // the mark and then 3 with it give a single report of 8.
    if (opcode_ < 8 && fin_) {
      on_message_(message_bytes_);
      message_bytes_ = 0;
    }
  }

  std::function<void(std::uint64_t)> on_message_;
  std::vector<unsigned char> header_;
  std::uint64_t payload_left_ = 0;
  std::uint64_t message_bytes_ = 0;
  bool fin_ = false;
  unsigned opcode_ = 0;
};

void answer_text(tcp::socket& socket, unsigned status, const std::string& body) {
  http::response<http::string_body> reply(static_cast<http::status>(status), 11);
  reply.set(http::field::content_type, "application/json; charset=UTF-8");
  reply.body() = body;
  reply.keep_alive(false);
  reply.prepare_payload();
  boost::system::error_code ec;
  http::write(socket, reply, ec);
}

// Copies one direction until the stream ends or fails. Counting comes before forwarding, so a
// message is recorded before Chromium can have received all of it, and a client that has a reply
// finds its message in the counts.
void splice(tcp::socket& from, tcp::socket& to, FrameCounter* counter) {
  char chunk[65536];
  boost::system::error_code ec;
  while (true) {
    const std::size_t got = from.read_some(asio::buffer(chunk), ec);
    if (ec || got == 0) break;
    if (counter != nullptr) counter->feed(chunk, got);
    asio::write(to, asio::buffer(chunk, got), ec);
    if (ec) break;
  }
  // Shutting down both sockets wakes the splice() of the other direction from its blocking read,
  // so that tunnel() can join it.
  from.shutdown(tcp::socket::shutdown_both, ec);
  to.shutdown(tcp::socket::shutdown_both, ec);
}

// Repeats the client's upgrade request to Chromium and then joins the two connections. Reading the
// request may have taken in bytes that follow it; they are in leftover and must go out right after
// the header, or Chromium would see a broken stream.
void tunnel(Endpoint& endpoint, tcp::socket client, http::request<http::string_body> upgrade,
            beast::flat_buffer& leftover) {
  asio::io_context context;
  tcp::socket chromium(context);
  boost::system::error_code ec;
  chromium.connect(tcp::endpoint(asio::ip::address_v4::loopback(), endpoint.chromium), ec);
  if (ec) return;
  std::ostringstream head;
  head << upgrade.base();
  asio::write(chromium, asio::buffer(head.str()), ec);
  if (!ec && leftover.size() > 0) asio::write(chromium, leftover.data(), ec);
  if (ec) return;
  const std::string resource(upgrade.target());
  // "/devtools/page/AB12" gives "AB12". Without a slash, rfind's npos plus 1 wraps to 0 and the
  // whole target is the id.
  const std::string id = resource.substr(resource.rfind('/') + 1);
  // Recorded before the thread below can pass Chromium's answer back, so a client whose upgrade
  // has succeeded is already in the counts.
  endpoint.count_dial(id);
  FrameCounter counter([&endpoint, id](std::uint64_t size) { endpoint.count_message(id, size); });
  // Each direction blocks in its own read and so needs its own thread. This one uses locals by
  // reference, which is why the join must come before they go out of scope.
  std::thread back([&] { splice(chromium, client, nullptr); });
  splice(client, chromium, &counter);
  back.join();
}

void serve_connection(Endpoint& endpoint, tcp::socket socket) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  boost::system::error_code ec;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  if (beast::websocket::is_upgrade(request)) {
    tunnel(endpoint, std::move(socket), std::move(request), buffer);
    return;
  }
  const std::string target(request.target());
  if (target == "/json/list" || target == "/json") {
    {
      // Counts the request even if Chromium then fails to answer. The lock is released before
      // list(), which waits on the network and would hold up other connections.
      std::lock_guard lock(endpoint.mutex);
      ++endpoint.list_requests;
    }
    const auto body = endpoint.list();
    body ? answer_text(socket, 200, *body) : answer_text(socket, 502, "chromium did not answer");
  } else if (target == "/json/version") {
    const auto body = endpoint.version();
    body ? answer_text(socket, 200, *body) : answer_text(socket, 502, "chromium did not answer");
  } else if (target == "/tvq/counts") {
    answer_text(socket, 200, endpoint.counts());
  } else if (target.starts_with("/tvq/open?")) {
    // Chromium wants PUT for /json/new. "/tvq/open?/plain" is sent on as "/json/new?" followed by
    // the pages' origin and "/plain"; Chromium's status and body go back unchanged.
    const auto opened = fetch(endpoint.chromium, http::verb::put,
                              "/json/new?" + endpoint.pages_origin() + target.substr(std::string_view("/tvq/open?").size()));
    opened ? answer_text(socket, opened->status, opened->body) : answer_text(socket, 502, "chromium did not answer");
  } else if (target.starts_with("/tvq/close/")) {
    const auto closed = fetch(endpoint.chromium, http::verb::get,
                              "/json/close/" + target.substr(std::string_view("/tvq/close/").size()));
    closed ? answer_text(socket, closed->status, closed->body) : answer_text(socket, 502, "chromium did not answer");
  } else {
    answer_text(socket, 404, "unknown");
  }
}

// Every page of the list is there with its document's own title.
bool pages_loaded(Endpoint& endpoint) {
  // Asks Chromium directly, not through list(), because the comparison needs the URLs before they
  // are rewritten. The title check tells a loaded document from a page that has merely been
  // opened.
  const auto fetched = fetch(endpoint.chromium, http::verb::get, "/json/list");
  if (!fetched || fetched->status != 200) return false;
  const json entries = json::parse(fetched->body, nullptr, false);
  if (!entries.is_array()) return false;
  for (const auto& path : endpoint.order) {
    const std::string url = endpoint.pages_origin() + path;
    const std::string title = path.starts_with("/plain") ? "Plain page" : "Codex";
    bool found = false;
    for (const auto& entry : entries) {
      if (entry.value("url", "") == url && entry.value("title", "") == title) found = true;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = tvq::testing::programs::arguments(argc, argv);
  const fs::path state = state_folder();
  fs::create_directories(state);
  {
    std::ofstream calls(state / "calls.jsonl", std::ios::binary | std::ios::app);
    calls << json{{"args", args}}.dump() << '\n';
  }
  // SIGTERM is taken by one thread, which ends Chromium and then this.
  sigset_t terminate;
  // Blocked before the first thread starts, because new threads inherit the mask. A thread without
  // it could take the signal by its default action and end the process before Chromium is cleaned
  // up.
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigaddset(&terminate, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  const auto port_text = option(args, "--remote-debugging-port");
  if (!port_text) {
    // Codex started plainly: it runs, but nothing answers on a port.
    int signal_number = 0;
    ::sigwait(&terminate, &signal_number);
    return 0;
  }
  // atoi gives 0 for text that is not a number, so "abc" fails the range check just as "0" and
  // "70000" do.
  const int port = std::atoi(port_text->c_str());
  if (port <= 0 || port > 65535) return 2;
  std::thread([terminate] {
    int signal_number = 0;
    ::sigwait(&terminate, &signal_number);
    end_chromium();
    // _Exit runs no destructors or exit handlers, which other threads could still be depending on.
    // Nothing is tidied after it, so Chromium has to be ended first.
    std::_Exit(0);
  }).detach();

  Endpoint endpoint;
  endpoint.address = option(args, "--remote-debugging-address").value_or("127.0.0.1");
  endpoint.port = static_cast<std::uint16_t>(port);
  std::istringstream listed(read_all(state / "pages.txt"));
  for (std::string line; std::getline(listed, line);) {
    if (!line.empty()) endpoint.order.push_back(line);
  }
  if (endpoint.order.empty()) endpoint.order.push_back("/index.html");

  // Has to be listening before Chromium starts, as its port is part of the first page's address.
  PageServer pages;
  endpoint.pages = pages.port();
  endpoint.chromium = start_chromium(endpoint.pages_origin() + endpoint.order.front());
  for (std::size_t i = 1; i < endpoint.order.size(); ++i) {
    // The result is not looked at here: a page that failed to open is missing from pages_loaded(),
    // and the wait below ends with exit code 8.
    fetch(endpoint.chromium, http::verb::put, "/json/new?" + endpoint.pages_origin() + endpoint.order[i]);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pages_loaded(endpoint)) {
    if (std::chrono::steady_clock::now() > deadline) {
      end_chromium();
      return 8;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The given port is opened only after the pages have loaded, so a client that can connect finds
  // them all in the list.
  asio::io_context context;
  tcp::acceptor acceptor(context);
  try {
    const tcp::endpoint own(asio::ip::make_address(endpoint.address), endpoint.port);
    acceptor.open(own.protocol());
    // Lets a restart bind the same port while closed connections of an earlier run linger in
    // TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(own);
    acceptor.listen();
  } catch (const std::exception&) {
    end_chromium();
    return 9;
  }
  {
    std::ofstream pid(state / "pid", std::ios::binary | std::ios::trunc);
    pid << ::getpid();
  }
  while (true) {
    tcp::socket socket(context);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    // A tunnel lasts as long as its WebSocket, so each connection gets a thread and the loop can
    // go on accepting.
    std::thread([&endpoint, s = std::move(socket)]() mutable { serve_connection(endpoint, std::move(s)); }).detach();
  }
}
