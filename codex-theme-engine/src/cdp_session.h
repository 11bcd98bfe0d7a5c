#pragma once
// One DevTools WebSocket session to one page target. Commands go out through
// an unbounded queue drained by a writer task; a reader task matches replies
// to waiting commands by id and fails every waiting command when the socket
// ends. Both tasks run detached on a strand of the executor that connected,
// so the WebSocket is only touched from one place at a time; `send` may be
// called from any task, many at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_engine_error.h"
#include "records/skin_runtime_records.h"

namespace tvq::theme {

struct CdpSessionLimits {
  std::chrono::nanoseconds open = std::chrono::seconds(5);      // TCP connect and handshake
  std::chrono::nanoseconds command = std::chrono::seconds(15);  // each reply
};

namespace cdp_detail {
struct SessionShared;
struct SendingEnd;
}  // namespace cdp_detail

class CdpSession {
 public:
  using Opened = std::expected<CdpSession, ThemeEngineError>;
  using Result = std::expected<nlohmann::json, ThemeEngineError>;

  // Refuses a debugger URL that is not plain ws to loopback on
  // `expected_port` before dialling (the URL check's own error, unchanged).
  static boost::asio::awaitable<Opened> connect(records::TargetInfo target, std::uint16_t expected_port,
                                                CdpSessionLimits limits = {});

  // The command's `result` (null when the reply has none), or the renderer's
  // "{message} ({code})", "CDP socket closed", "CDP session is closed",
  // "CDP command timed out: {method}".
  boost::asio::awaitable<Result> send(std::string method, nlohmann::json params);
  // Runtime.evaluate by value, awaiting promises; the value, null for
  // undefined, or "renderer evaluation failed: {description}".
  boost::asio::awaitable<Result> evaluate(std::string script);
  // The same, waiting `limit` for the reply instead of the command limit.
  boost::asio::awaitable<Result> evaluate(std::string script, std::chrono::nanoseconds limit);

  // Marks the session closed and queues a close frame; never fails, and a
  // second call does nothing more. Commands already waiting end when the
  // peer ends the connection or their time runs out.
  void close();
  bool is_closed() const;

  // Copies share the session; the writer closes its side once every copy
  // is gone.
  CdpSession(const CdpSession&) = default;
  CdpSession& operator=(const CdpSession&) = default;
  CdpSession(CdpSession&&) noexcept = default;
  CdpSession& operator=(CdpSession&&) noexcept = default;
  ~CdpSession();

 private:
  CdpSession(std::shared_ptr<cdp_detail::SessionShared> shared, std::shared_ptr<cdp_detail::SendingEnd> sender,
             std::chrono::nanoseconds command_limit);

  std::shared_ptr<cdp_detail::SessionShared> shared_;
  std::shared_ptr<cdp_detail::SendingEnd> sender_;
  std::chrono::nanoseconds command_limit_;
};

// The text of a `Runtime.evaluate` reply's exception details: the
// exception's description, else the details' `text`, else "unknown renderer
// exception" (a description that is not a text does not fall back).
std::string renderer_exception_text(const nlohmann::json& details);

}  // namespace tvq::theme
