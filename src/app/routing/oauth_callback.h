#pragma once
// The loopback end of the browser sign-in: a one-shot listener on
// 127.0.0.1 that the website sends the browser back to. Every request gets
// a small status page; only a GET of the callback path carrying this
// sign-in's state ends the wait. Served one connection at a time, each
// read once with a short timeout, so a silent or endless stream of clients
// can neither stall the sign-in nor keep it open past its deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view oauth_callback_path = "/oauth/callback";
inline constexpr std::size_t oauth_callback_read_limit = 8192;
inline constexpr std::string_view oauth_timeout_text = "ZORVAPI 浏览器授权超时，请重新连接";

// The page messages, by what was wrong with the request.
inline constexpr std::string_view callback_malformed_text = "授权回调格式无效，请返回管理器重试。";
inline constexpr std::string_view callback_bad_address_text = "授权回调地址无效，请返回管理器重试。";
inline constexpr std::string_view callback_bad_path_text = "授权回调路径无效，请返回管理器重试。";
inline constexpr std::string_view callback_state_mismatch_text = "授权状态不匹配，请返回管理器重试。";
inline constexpr std::string_view callback_refused_text = "ZORVAPI 已取消或拒绝本次授权，请返回 Manager 重试。";
inline constexpr std::string_view callback_received_text = "授权回调已收到，Manager 正在继续完成模型配置。";

struct CallbackWait {
  std::chrono::nanoseconds limit = std::chrono::seconds(600);
  std::chrono::milliseconds poll = std::chrono::milliseconds(50);
  // How long one accepted connection may take to send its request.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(3);
};

// What the callback carried; `code` is empty when it was missing.
struct OAuthCallback {
  std::optional<std::string> error;
  std::string code;
  friend bool operator==(const OAuthCallback&, const OAuthCallback&) = default;
};

// How one request is answered: the page's variant and message, and the
// callback when the request ends the wait.
struct CallbackVerdict {
  bool success = false;
  std::string_view message;
  std::optional<OAuthCallback> callback;
};

// Judges the bytes of one read (decoded as UTF-8 with invalid sequences
// replaced) against the sign-in's state, compared in constant time. A
// repeated parameter keeps its last value.
CallbackVerdict judge_callback_request(std::string_view bytes, std::string_view state);

// The whole HTTP answer: the fixed head with the page's byte length, then
// the page of the variant with `message` (HTML-escaped).
std::string callback_page(bool success, std::string_view message);

class CallbackListener {
 public:
  // Bound on 127.0.0.1, port chosen by the system: engine
  // "无法启动 OAuth 本机回调：{}", internal "读取 OAuth 回调端口失败：{}".
  static std::expected<CallbackListener, ManagerError> open();
  CallbackListener(CallbackListener&&) noexcept;
  CallbackListener& operator=(CallbackListener&&) noexcept;
  ~CallbackListener();

  std::uint16_t port() const;

  // Serves requests until one carries `state`, answering each with its
  // page. The deadline is looked at on every turn. Failures: internal
  // "设置 OAuth 回调监听失败：{}", engine oauth_timeout_text,
  // "OAuth 回调监听失败：{}", "读取 OAuth 回调失败：{}". A client that sends
  // nothing within the read timeout is closed and the wait goes on.
  std::expected<OAuthCallback, ManagerError> wait(std::string_view state, const CallbackWait& wait = {});

  // The listening port is closed; later requests are refused by the system.
  void close();

  struct Parts;

 private:
  explicit CallbackListener(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tvq::app::routing
