/*
 * Signs the user in through the browser and applies the configuration that comes back.
 * connect_with_browser runs the whole path: open a loopback listener, send the browser to the
 * authorization page, wait for the callback, trade its code for an encrypted bundle, decrypt it
 * and apply the routes. The redirect address and state go unchanged into both the browser address
 * and the exchange; the verifier goes only into the exchange, its hash into the address. Each
 * failed step returns its error at once, so nothing is installed or applied unless a bundle with
 * an account was decrypted.
 */
#include "src/app/routing/browser_sign_in.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/sha256.h"
#include "common/url_parse.h"
#include "logging/log.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/relay_keys.h"
#include "src/app/routing/relay_payload.h"
#include "platform/random.h"

namespace tvq::app::routing {
namespace {

constexpr std::string_view oauth_log_target = "zorv_tessarin_lib::app::quorix";

// 32 random bytes become 43 characters of unpadded base64url, which need no escaping in a query.
std::expected<std::string, ManagerError> random_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = platform::system_random(bytes); !filled) {
    return std::unexpected(ManagerError::internal(fmt::format("生成 OAuth 随机值失败：{}", filled.error())));
  }
  return common::encode_base64url_unpadded(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Installed when missing (the install ends with a started service), else
// started unless its service already reports ready.
std::expected<void, ManagerError> ensure_component_runs(const InstallSettings& install) {
  const auto found = find_quorix_command(install.run, install.profile);
  if (!found) {
    TVQ_INFO(oauth_log_target, "no component yet: installing it before the routes are applied");
    if (auto installed = install_component(install); !installed) return std::unexpected(installed.error());
    return {};
  }
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  // A status that cannot be collected ends the sign-in here instead of counting as a stopped
  // service.
  auto status = collect_status(*paths, install.run);
  if (!status) return std::unexpected(status.error());
  if (status->service_state == records::QuorixServiceState::Ready) return {};
  // What was found is what starts: a search again would probe the programs
  // once more, and a probe slow beyond its deadline would report the
  // component found a moment ago as not installed.
  if (auto started = start_service(*found, install.service); !started) return std::unexpected(started.error());
  return {};
}

}  // namespace

std::expected<PkceValues, ManagerError> make_pkce_values() {
  PkceValues values;
  auto state = random_token();
  if (!state) return std::unexpected(state.error());
  auto verifier = random_token();
  if (!verifier) return std::unexpected(verifier.error());
  // The hash covers the verifier's 43-character text, not the 32 bytes behind it. The S256 method
  // requires this, since the server hashes the text it receives; with the raw bytes the two values
  // would not match.
  auto digest = common::sha256_raw(*verifier);
  if (!digest) return std::unexpected(ManagerError::internal(fmt::format("生成 OAuth 校验值失败：{}", digest.error())));
  return PkceValues{std::move(*state), std::move(*verifier), common::encode_base64url_unpadded(*digest)};
}

std::string exchange_address(const ServiceAddresses& addresses) {
  return addresses.relay_origin + std::string(exchange_path);
}

// The port is the one the listener got, so this address can be built only after the listener is
// open.
std::string oauth_redirect_uri(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}{}", port, oauth_callback_path);
}

std::expected<std::string, ManagerError> authorization_address(std::string_view website, std::string_view redirect_uri,
                                                               const PkceValues& pkce) {
  auto url = common::parse_url_with_reason(website);
  if (!url) return std::unexpected(ManagerError::internal(fmt::format("ZORVAPI 授权地址无效：{}", url.error())));
  // An address such as `mailto:name` parses but has no hierarchical path that the page path could
  // replace.
  if (url->opaque_path) {
    return std::unexpected(ManagerError::internal("ZORVAPI 授权地址无效：cannot be a base"));
  }
  // Path, query and fragment of the configured website are all replaced; only what precedes them
  // is kept. The form encoding escapes the redirect address's colons and slashes.
  url->path = std::string(authorization_page_path);
  url->query = common::serialize_form_fields({{"state", pkce.state},
                                              {"redirect_uri", std::string(redirect_uri)},
                                              {"code_challenge", pkce.challenge},
                                              {"code_challenge_method", "S256"}});
  url->fragment.reset();
  return url->serialize();
}

std::expected<std::string, ManagerError> exchange_request_body(const ExchangeRequest& request,
                                                               const records::RedemptionState& keys,
                                                               const QuorixProfile& profile) {
  // Only the public half of the key pair goes into the body; the private one stays with the caller
  // for decrypting the answer. The redirect address and state must repeat what the browser was
  // sent with.
  const nlohmann::json body = {
      {"authorization_code", request.code},
      {"client_public_key", keys.public_key},
      {"code_verifier", request.verifier},
      {"idempotency_key", keys.idempotency_key},
      {"installer_version", exchange_installer_version},
      {"platform", fmt::format("{}-{}", profile.platform_text, profile.arch_text)},
      {"redirect_uri", request.redirect_uri},
      {"state", request.state},
  };
  return relay_request_text(body, "生成 ZORVAPI OAuth 请求失败");
}

std::expected<records::DesktopExchangeResponse, ManagerError> exchange_authorization_code(
    const ExchangeRequest& request, const records::RedemptionState& keys, const BrowserSignInSettings& settings) {
  auto body = exchange_request_body(request, keys, settings.install.profile);
  if (!body) return std::unexpected(body.error());
  RelayRequestOptions relay = settings.relay;
  // Works on a copy, so the caller's relay options stay as they are; the CA file from the install
  // addresses replaces the one in them.
  relay.extra_ca_file = settings.install.addresses.extra_ca_file;
  auto answer = relay_post_json(exchange_address(settings.install.addresses), *body, exchange_label, relay);
  if (!answer) return std::unexpected(answer.error());
  auto response = records::read_desktop_exchange_answer(*answer);
  if (!response) {
    return std::unexpected(ManagerError::engine(
        fmt::format("ZORVAPI OAuth 配置格式无效：{}", quoted_values_hidden(response.error().message))));
  }
  return std::move(*response);
}

std::expected<records::QuorixStatus, ManagerError> connect_with_browser(platform::Opener& opener,
                                                                        const BrowserSignInSettings& settings) {
  // Opened before the browser for two reasons: its port is part of the redirect address, and a
  // quick callback needs something already listening.
  auto listener = CallbackListener::open();
  if (!listener) return std::unexpected(listener.error());
  const std::string redirect_uri = oauth_redirect_uri(listener->port());
  auto pkce = make_pkce_values();
  if (!pkce) return std::unexpected(pkce.error());
  TVQ_INFO(oauth_log_target, "ZORVAPI desktop OAuth started callback_port={}", listener->port());
  auto address = authorization_address(settings.install.addresses.website, redirect_uri, *pkce);
  if (!address) return std::unexpected(address.error());
  if (auto opened = opener.open_url(*address); !opened) {
    return std::unexpected(ManagerError::engine(fmt::format("无法打开 ZORVAPI 浏览器授权页：{}", opened.error())));
  }
  auto callback = listener->wait(pkce->state, settings.wait);
  // Closed on success and failure alike, before the result is looked at, so the listener is not
  // kept open during the exchange and a possible installation.
  listener->close();
  if (!callback) return std::unexpected(callback.error());
  TVQ_INFO(oauth_log_target, "ZORVAPI desktop OAuth callback received");
  // A reported error wins over a code; an empty error text counts as none and leaves the code
  // check to decide.
  if (callback->error && !callback->error->empty()) {
    return std::unexpected(ManagerError::engine(fmt::format("ZORVAPI 授权未完成：{}", *callback->error)));
  }
  if (callback->code.empty()) return std::unexpected(ManagerError::engine(std::string(bad_callback_text)));

  // Kept in memory only: a failed exchange is never retried with them.
  auto keys = generate_key_pair();
  if (!keys) return std::unexpected(keys.error());
  const ExchangeRequest request{callback->code, pkce->state, redirect_uri, pkce->verifier};
  auto response = exchange_authorization_code(request, *keys, settings);
  if (!response) return std::unexpected(response.error());
  auto payload = decrypt_bundle(keys->private_key, std::move(response->encrypted_bundle));
  if (!payload) return std::unexpected(payload.error());
  if (!payload->account) return std::unexpected(ManagerError::engine(std::string(no_account_text)));
  TVQ_INFO(oauth_log_target, "ZORVAPI desktop OAuth exchange decoded providers={} account_present=true",
           payload->providers.size());

  // Comes after decryption and the account check, so a failed sign-in installs nothing, and before
  // the payload is applied, which thus follows a service found ready or just started.
  if (auto ready = ensure_component_runs(settings.install); !ready) return std::unexpected(ready.error());
  auto status = apply_relay_payload(*payload, settings.install.run);
  if (!status) return std::unexpected(status.error());
  TVQ_INFO(oauth_log_target,
           "ZORVAPI desktop OAuth applied connection_status={} account_present={} routes={} models={}",
           records::quorix_connection_status_text(status->connection_status), status->account.has_value(),
           status->routes.size(), records::quorix_model_count(status->routes));
  return status;
}

}  // namespace tvq::app::routing
