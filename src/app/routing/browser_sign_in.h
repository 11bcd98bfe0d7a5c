#pragma once
// Signing in to the relay through the browser: ZORV's website is opened
// with a PKCE (S256) authorization request and a state, the browser comes
// back to a loopback listener, and the authorization code is exchanged at
// the relay for a sealed bundle made for a key pair that lives only in
// memory. The opened payload is applied as the component's routes after
// the component has been installed or started as needed. The state, the
// verifier, the code and the keys are never logged or stored.

#include <expected>
#include <string>
#include <string_view>

#include "records/relay_sign_in_records.h"
#include "records/routing_status_records.h"
#include "src/app/routing/component_install.h"
#include "src/app/routing/oauth_callback.h"
#include "src/app/routing/quorix_profile.h"
#include "src/app/routing/relay_request.h"
#include "src/errors/manager_error.h"
#include "platform/opener.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view exchange_path = "/api/v1/codex-install/desktop/exchange";
inline constexpr std::string_view exchange_label = "ZORVAPI OAuth 兑换失败";
inline constexpr std::string_view exchange_installer_version = "tessarin-0.5.9";
inline constexpr std::string_view authorization_page_path = "/tessarin/connect";
inline constexpr std::string_view no_account_text =
    "ZORVAPI 授权成功，但服务端未返回账户摘要；已停止写入本地配置，请重新连接";
inline constexpr std::string_view bad_callback_text = "ZORVAPI 授权回调无效，请重新连接";

// The per-sign-in secrets: 32 random bytes each for the state and the
// verifier, and the S256 challenge of the verifier, all unpadded URL-safe
// Base64 (43 characters).
struct PkceValues {
  std::string state;
  std::string verifier;
  std::string challenge;
};
std::expected<PkceValues, ManagerError> make_pkce_values();

// Where an authorization code is exchanged: the relay's origin and
// exchange_path.
std::string exchange_address(const ServiceAddresses& addresses);

// "http://127.0.0.1:{port}/oauth/callback".
std::string oauth_redirect_uri(std::uint16_t port);

// The website's origin with "/tessarin/connect" and the form-encoded query
// state, redirect_uri, code_challenge, code_challenge_method=S256. Internal
// "ZORVAPI 授权地址无效：{}" when the website's address does not parse.
std::expected<std::string, ManagerError> authorization_address(std::string_view website, std::string_view redirect_uri,
                                                               const PkceValues& pkce);

struct ExchangeRequest {
  std::string_view code;
  std::string_view state;
  std::string_view redirect_uri;
  std::string_view verifier;
};

// The compact request body, keys in byte order; internal
// "生成 ZORVAPI OAuth 请求失败：{}".
std::expected<std::string, ManagerError> exchange_request_body(const ExchangeRequest& request,
                                                               const records::RedemptionState& keys,
                                                               const QuorixProfile& profile);

struct BrowserSignInSettings {
  // The website, the relay and its trust anchor come from
  // `install.addresses`.
  InstallSettings install;
  RelayRequestOptions relay;
  CallbackWait wait;
};

// POSTs the exchange to the relay and reads its answer (`data` when
// present): engine "ZORVAPI OAuth 配置格式无效：{}" when it is not one.
std::expected<records::DesktopExchangeResponse, ManagerError> exchange_authorization_code(
    const ExchangeRequest& request, const records::RedemptionState& keys, const BrowserSignInSettings& settings);

// The whole sign-in; blocks up to the wait's limit and the component work.
// The address goes to `opener`, which is not waited for.
std::expected<records::QuorixStatus, ManagerError> connect_with_browser(platform::Opener& opener,
                                                                        const BrowserSignInSettings& settings = {});

}  // namespace tvq::app::routing
