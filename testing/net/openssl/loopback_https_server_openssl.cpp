/*
 * Runs the server's side of TLS in this process with OpenSSL, for the loopback test servers. A
 * transport builds one SSL_CTX from the PEM identity and keeps it in its lambda, which turns each
 * accepted socket into a connection object once the handshake is done, or returns null when it
 * fails. The proxy's transport first exchanges a plain CONNECT head and its reply on the same
 * socket, then takes the same handshake path.
 */
#include "testing/net/loopback_https_server.h"
#include "testing/net/openssl/tls_context.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace tvq::testing {
namespace {

using Context = std::shared_ptr<SSL_CTX>;

}  // namespace

// Throws when either PEM text cannot be parsed or loaded. The context takes its own references to
// the certificate and key, so the local owners may free theirs on return.
std::shared_ptr<SSL_CTX> tls_server_context(const TlsIdentity& identity) {
  Context context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context) throw std::runtime_error("TLS context");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!cert || !key || SSL_CTX_use_certificate(context.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
    throw std::runtime_error("TLS identity");
  }
  return context;
}

namespace {

// Owns the SSL object but not the descriptor: SSL_set_fd attaches it without close-on-free, so
// SSL_free leaves the socket open.
class TlsConnection final : public HttpConnection {
 public:
  TlsConnection(Context context, SSL* ssl, int fd) : context_(std::move(context)), ssl_(ssl), fd_(fd) {}
  ~TlsConnection() override {
    // Sends close_notify without waiting for the peer's, so the peer can tell a finished stream
    // from a cut one.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  bool wait_readable(int ms) override {
    // OpenSSL may hold decrypted bytes that poll cannot see. If a 16 KB record arrived and
    // receive() took 4 KB, the other 12 KB wait in ssl_ while the socket looks idle.
    if (SSL_pending(ssl_) > 0) return true;
    pollfd readable{fd_, POLLIN, 0};
    return ::poll(&readable, 1, ms) > 0;
  }
  long receive(char* buffer, std::size_t size) override {
    const int got = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (got > 0) return got;
    // Only the peer's close_notify counts as its end. A timeout or a connection dropped without
    // one gives -1.
    return SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool send_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // SSL_write takes an int length, so the bytes go in pieces of at most 1 MiB: 2.5 MiB takes
      // three calls. An empty view skips the loop, as SSL_write must not be given zero bytes.
      const int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  Context context_;
  SSL* ssl_;
  int fd_;
};

// The TLS handshake on an accepted socket, bounded by client_deadline.
std::unique_ptr<HttpConnection> accept_tls(const Context& context, int fd) {
  // The limits apply to each blocking socket call and stay set after the handshake, so later reads
  // and writes on the connection are bounded too.
  timeval limit{static_cast<time_t>(client_deadline.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(context.get());
  if (ssl == nullptr) return nullptr;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    // The error queue belongs to the thread. Entries left here could make SSL_get_error misjudge a
    // later connection on the same thread.
    ERR_clear_error();
    return nullptr;
  }
  return std::make_unique<TlsConnection>(context, ssl, fd);
}

// The plain head before the tunnel, read a byte at a time so nothing of
// the TLS that follows is taken; nothing when it does not end in time.
std::optional<std::string> read_connect_head(int fd) {
  timeval limit{static_cast<time_t>(client_deadline.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char c = 0;
  while (!head.ends_with("\r\n\r\n")) {
    // The size is tested before each read, so the longest head accepted is 8193 bytes.
    if (head.size() > 8192 || ::recv(fd, &c, 1, 0) != 1) return std::nullopt;
    head.push_back(c);
  }
  return head;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, const TlsIdentity& identity)
    : LoopbackHttpServer(std::move(handler), tls_transport(identity), "https") {}

LoopbackHttpsServer::~LoopbackHttpsServer() = default;

LoopbackHttpServer::Transport tls_transport(const TlsIdentity& identity) {
  // A client that goes away mid-write must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  // Built before the lambda, so a bad identity throws while the server is being set up, not on the
  // first connection.
  Context context = tls_server_context(identity);
  return [context](loopback_socket::Socket socket) { return accept_tls(context, static_cast<int>(socket)); };
}

bool tls_terminating_proxy_available() { return true; }

LoopbackHttpServer::Transport tls_terminating_proxy_transport(const TlsIdentity& identity,
                                                              std::function<void(std::string)> on_connect) {
  ::signal(SIGPIPE, SIG_IGN);
  Context context = tls_server_context(identity);
  return [context, on_connect = std::move(on_connect)](
             loopback_socket::Socket socket) -> std::unique_ptr<HttpConnection> {
    const int fd = static_cast<int>(socket);
    const auto head = read_connect_head(fd);
    if (!head || !head->starts_with("CONNECT ")) return nullptr;
    // Passes on the request line without its CRLF, such as "CONNECT localhost:443 HTTP/1.1". This
    // comes before the reply, so a client that sees the 200 knows the line was already handed
    // over.
    on_connect(head->substr(0, head->find("\r\n")));
    PlainHttpConnection plain(fd);
    // The reply must go out in plain before the handshake starts: the client sends its first TLS
    // bytes only after reading it.
    if (!plain.send_all("HTTP/1.1 200 Connection established\r\n\r\n")) return nullptr;
    return accept_tls(context, fd);
  };
}

}  // namespace tvq::testing
