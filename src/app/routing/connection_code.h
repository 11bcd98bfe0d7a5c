#pragma once
// Signing in with a connection code pasted from the relay's page: the code
// is found in the pasted text, redeemed at the relay for a sealed bundle
// made for a key pair of this code, and the opened payload is applied as
// the component's routes. The key pair and idempotency key of a code are
// kept in a file of their own until the redemption has succeeded, so a
// retry presents the same keys to the relay.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/relay_sign_in_records.h"
#include "records/routing_status_records.h"
#include "src/app/routing/component_install.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_profile.h"
#include "src/app/routing/relay_request.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view redeem_path = "/api/v1/codex-install/tickets/redeem";
inline constexpr std::string_view redeem_label = "ZORVAPI 连接码兑换失败";
inline constexpr std::string_view redeem_installer_version = "tessarin-0.5.3";
inline constexpr std::string_view no_connection_code_text = "未识别到有效的 ZORVAPI 连接码";

// Where a code is redeemed: the relay's origin and redeem_path.
std::string redeem_address(const ServiceAddresses& addresses);

// The first word (a maximal run of ASCII letters, digits and "_") that is
// "qxr_" and 48 hexadecimal digits, as written; nothing when none is.
std::optional<std::string> find_connection_code(std::string_view text);

// <data>/quorix/redemptions/<SHA-256 hex of the code>.json; internal
// "读取连接码状态失败：{}" should the digest fail.
std::expected<std::filesystem::path, ManagerError> redemption_file(const QuorixPaths& paths, std::string_view code);

// The compact request body, keys in byte order: client_public_key,
// idempotency_key, installer_version, platform ("<os>-<arch>"), ticket.
// Internal failure "生成 ZORVAPI 连接请求失败：{}".
std::expected<std::string, ManagerError> redemption_request_body(const records::RedemptionState& state,
                                                                 std::string_view code, const QuorixProfile& profile);

// The code's kept keys when the file holds all three, else fresh ones
// written there (owner-only) before they are returned. Runs under the
// routing lock, so two redemptions of one code send the keys on disk.
// Failures: "读取连接码状态失败：{}" (internal), "连接码状态无效：{}"
// (engine), "保存连接码状态失败：{}" (internal), and those of the key
// generation and the save.
std::expected<records::RedemptionState, ManagerError> redemption_keys(const std::filesystem::path& file);

struct ConnectSettings {
  // The relay's address and trust anchor come from `install.addresses`.
  InstallSettings install;
  RelayRequestOptions relay;
};

// The whole sign-in: code, component (installed when none runs), keys,
// redemption, decryption, application; the code's file is removed only
// after success. Blocks.
std::expected<records::QuorixStatus, ManagerError> connect_with_code(std::string_view text,
                                                                     const ConnectSettings& settings = {});

}  // namespace tvq::app::routing
