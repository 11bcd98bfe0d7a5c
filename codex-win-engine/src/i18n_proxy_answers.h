#pragma once
// The localisation proxy's fixed answers and the assembly of a request head
// from the client's reads: pure text, no sockets.

#include <cstdint>
#include <string>
#include <string_view>

namespace tvq::win_engine {

inline constexpr std::string_view i18n_tunnel_acknowledgement =
    "HTTP/1.1 200 Connection Established\r\nConnection: keep-alive\r\n\r\n";
inline constexpr std::string_view i18n_refusal = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";

// One line of JavaScript: the tunnelled host (compared after lower-casing)
// through the proxy at 127.0.0.1:<port>, falling back to a direct
// connection; every other host direct.
std::string i18n_pac_body(std::string_view tunnelled_host, std::uint16_t port);

// The whole HTTP answer that carries the PAC body.
std::string i18n_pac_answer(std::string_view tunnelled_host, std::uint16_t port);

// A request head read in pieces. The terminator may be split across reads;
// bytes after it stay in the buffer (they are never forwarded).
class I18nRequestHead {
 public:
  explicit I18nRequestHead(std::size_t limit) : limit_(limit) { bytes_.reserve(1024); }
  // Checked before each read: more than the limit buffered without a terminator.
  bool too_large() const { return bytes_.size() > limit_; }
  // Appends one read; true once the buffer holds "\r\n\r\n" anywhere.
  bool append(std::string_view chunk);
  const std::string& bytes() const { return bytes_; }

 private:
  std::size_t limit_;
  std::string bytes_;
};

}  // namespace tvq::win_engine
