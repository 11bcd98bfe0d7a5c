/*
 * Lets one process per user and app id act as the primary, and hands later starts over to it. A
 * file lock decides the role; the socket beside it only carries messages. The primary serves the
 * socket on its own thread and passes each decoded message to the callback. A later start
 * connects, sends its arguments and working folder behind a length, and waits for one byte in
 * answer. Both files lie in the private runtime folder, and each side checks that the other runs
 * as the same user.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "platform/single_instance.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed early, and a timeout comes back as an error. Either way the message
    // is incomplete.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The limit holds for each send or receive, not for a whole message. 2500 ms is split into 2 s and
// 500000 µs.
void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// The zeroed structure and the copy of at most size - 1 bytes keep the path terminated. A longer
// path would be cut, so acquire_single_instance() refuses it first.
sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Owns the lock, the listening socket and the thread that serves it. Messages arrive on that
// thread, one client at a time, so the callback must not destroy the channel: the destructor joins
// the thread.
class UnixInstanceChannel final : public InstanceChannel {
 public:
  UnixInstanceChannel(int lock_fd, int listen_fd, fs::path socket_path,
                      std::function<void(InstanceMessage)> on_message)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
        on_message_(std::move(on_message)), thread_([this] { serve(); }) {}

  ~UnixInstanceChannel() override {
    // The flag and the shutdown get the thread out of accept4, and the descriptor is closed only
    // after the join, when nothing uses it.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    std::error_code ec;
    // The socket file goes while the lock is still held. Were the lock released first, a new
    // primary could bind its own socket and have it removed here.
    fs::remove(socket_path_, ec);
    ::close(lock_fd_);
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    if (!same_user(client)) return;
    set_timeouts(client, std::chrono::seconds(2));
    char header[4];
    if (!read_exact(client, header, sizeof header)) return;
    std::uint32_t length = 0;
    // The length is in the machine's own byte order, which suits two processes on one machine. It
    // is checked before the body is allocated.
    std::memcpy(&length, header, sizeof length);
    if (length > max_instance_message_bytes) return;
    std::string body(length, '\0');
    if (!read_exact(client, body.data(), body.size())) return;
    auto message = decode_instance_message(body);
    if (!message) return;
    // The answer goes out before the callback runs, so a slow callback does not hold up the
    // sender.
    write_all(client, "1");
    on_message_(std::move(*message));
  }

  int lock_fd_;
  int listen_fd_;
  fs::path socket_path_;
  std::function<void(InstanceMessage)> on_message_;
  std::atomic<bool> stopping_{false};
  // Declared last because members are initialized in this order: the thread starts in the
  // constructor and uses the others at once.
  std::thread thread_;
};

std::expected<void, std::string> hand_over(const fs::path& socket_path, const InstanceMessage& mine) {
  const std::string body = encode_instance_message(mine);
  if (body.size() > max_instance_message_bytes) {
    return std::unexpected(std::string("arguments too large to hand over"));
  }
  // The primary may still be setting its channel up: retry briefly.
  std::string last_error = "no running instance answered";
  // 50 tries with pauses of 40 ms give the primary about two seconds. Only a failed connect is
  // retried; once connected, the outcome is final.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    const auto address = socket_address(socket_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      set_timeouts(fd, std::chrono::seconds(5));
      std::uint32_t length = static_cast<std::uint32_t>(body.size());
      std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
      frame += body;
      char ack = 0;
      // The user check comes first, so the arguments do not go to another user's process.
      const bool delivered = same_user(fd) && write_all(fd, frame) && read_exact(fd, &ack, 1);
      ::close(fd);
      if (delivered) return {};
      return std::unexpected(std::string("the running instance did not take the arguments"));
    }
    last_error = errno_text("connect");
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return std::unexpected(last_error);
}

}  // namespace

std::expected<InstanceRole, std::string> acquire_single_instance(
    const std::string& app_id, const InstanceMessage& mine,
    std::function<void(InstanceMessage)> on_message) {
  auto folder = private_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  const fs::path lock_path = *folder / (app_id + ".instance.lock");
  const fs::path socket_path = *folder / (app_id + ".instance.sock");
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected(std::string("instance socket path too long"));
  }
  // The lock belongs to the open file, so a child that inherited the descriptor could keep it held
  // after this process ends; O_CLOEXEC prevents that across exec.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("open instance lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error != EWOULDBLOCK) {
      errno = error;
      return std::unexpected(errno_text("lock instance"));
    }
    auto handed = hand_over(socket_path, mine);
    // A failed hand-over is still a result, not an error of this function: the caller gets no
    // channel, but the reason why.
    if (!handed) return InstanceRole{nullptr, handed.error()};
    return InstanceRole{};
  }
  // The lock is ours: whatever socket is left belongs to a process that ended.
  ::unlink(socket_path.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = socket_address(socket_path);
  if (listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    // The text is built before the descriptors are closed, as close may change errno.
    auto error = errno_text("listen on instance socket");
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  // The channel takes over both descriptors. Its thread starts here, so the callback may run
  // before this function returns.
  return InstanceRole{std::make_unique<UnixInstanceChannel>(lock_fd, listen_fd, socket_path,
                                                            std::move(on_message)),
                      std::nullopt};
}

InstanceMessage current_instance_message() {
  InstanceMessage message;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string all = buffer.str();
  std::size_t start = 0;
  while (start < all.size()) {
    // Arguments are separated by zero bytes, and empty ones are kept: "a\0\0b\0" gives "a", "" and
    // "b". The program's own name comes first.
    const auto end = all.find('\0', start);
    message.args.push_back(
        all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  const auto cwd = fs::current_path(ec);
  if (!ec) message.cwd = cwd.string();
  return message;
}

}  // namespace tvq::platform
