/*
 * Turns pasted text into applied routes in one blocking sequence run by connect_with_code, where
 * the first step to fail ends the sign-in. The keys are on disk, under a name made from the code's
 * digest, before the request leaves, and the file goes only after the payload is applied. An
 * attempt broken off in between can therefore be repeated with the same keys. The routing lock
 * taken here covers the loading or making of the keys, not the relay request.
 */
#include "src/app/routing/connection_code.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "logging/log.h"
#include "src/app/core/json_store.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/relay_keys.h"
#include "src/app/routing/relay_payload.h"
#include "src/app/routing/routing_lock.h"

namespace tvq::app::routing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view code_log_target = "zorv_tessarin_lib::app::quorix";
constexpr std::string_view code_prefix = "qxr_";
constexpr std::size_t code_hex_digits = 48;

// "_" counts as a word character so that the prefix stays joined to its digits. The ranges are
// spelled out because isalnum depends on the locale and is undefined for negative char values.
bool word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_connection_code(std::string_view word) {
  // A code is exactly 4 + 48 = 52 characters, so one extra word character at either end
  // disqualifies it. The prefix is matched with case, the digits in either case.
  if (word.size() != code_prefix.size() + code_hex_digits || !word.starts_with(code_prefix)) return false;
  for (const char c : word.substr(code_prefix.size())) {
    if (!hex_digit(c)) return false;
  }
  return true;
}

// An empty field counts as absent, and redemption_keys then replaces the whole state, not just
// that field.
bool complete_state(const records::RedemptionState& state) {
  return !state.private_key.empty() && !state.public_key.empty() && !state.idempotency_key.empty();
}

}  // namespace

std::string redeem_address(const ServiceAddresses& addresses) {
  return addresses.relay_origin + std::string(redeem_path);
}

std::optional<std::string> find_connection_code(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Every byte outside the word characters separates words, so the bytes
    // of a non-ASCII character do too.
    if (!word_character(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && word_character(text[end])) ++end;
    const std::string_view word = text.substr(at, end - at);
    if (is_connection_code(word)) return std::string(word);
    // A word that fails is skipped whole, so a code inside a longer word is not found:
    // "code=qxr_..." works because "=" ends the first word, "codeqxr_..." does not.
    at = end;
  }
  return std::nullopt;
}

std::expected<fs::path, ManagerError> redemption_file(const QuorixPaths& paths, std::string_view code) {
  // The code itself never names the file; a digest that cannot be made
  // must not let two codes share one.
  auto id = common::sha256_hex(code);
  if (!id) return std::unexpected(ManagerError::internal(fmt::format("读取连接码状态失败：{}", id.error())));
  // The digest is taken of the code as written, so the same digits in another letter case lead to
  // another file.
  return redemptions_folder(paths) / (*id + ".json");
}

std::expected<std::string, ManagerError> redemption_request_body(const records::RedemptionState& state,
                                                                 std::string_view code, const QuorixProfile& profile) {
  const nlohmann::json body = {
      {"client_public_key", state.public_key},
      {"idempotency_key", state.idempotency_key},
      {"installer_version", redeem_installer_version},
      {"platform", fmt::format("{}-{}", profile.platform_text, profile.arch_text)},
      {"ticket", code},
  };
  return relay_request_text(body, "生成 ZORVAPI 连接请求失败");
}

std::expected<records::RedemptionState, ManagerError> redemption_keys(const fs::path& file) {
  // Held to the end of the function, which makes check, creation and save one step: a second
  // caller with the same code finds the first one's file instead of replacing its keys.
  const RoutingLock lock;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and ends in a read
  // error, not in new keys.
  if (fs::exists(fs::symlink_status(file, ec))) {
    auto text = read_file_text(file);
    if (!text) return std::unexpected(ManagerError::internal(fmt::format("读取连接码状态失败：{}", text.error().display())));
    auto state = records::read_redemption_state_text(*text);
    // A state that cannot be parsed is an error and the file is left alone; overwriting it would
    // discard keys that an earlier request may already have used.
    if (!state) {
      return std::unexpected(
          ManagerError::engine(fmt::format("连接码状态无效：{}", quoted_values_hidden(state.error().message))));
    }
    if (complete_state(*state)) return std::move(*state);
    TVQ_INFO(code_log_target, "connection code state incomplete; new keys are made");
  }
  auto fresh = generate_key_pair();
  if (!fresh) return std::unexpected(fresh.error());
  const nlohmann::json value = records::redemption_state_value(*fresh);
  // The bytes themselves are not used: this only proves that the value can be serialised, so that
  // such a failure gets its own message before the save.
  if (auto bytes = quorix_json_bytes(value); !bytes) {
    return std::unexpected(ManagerError::internal(fmt::format("保存连接码状态失败：{}", bytes.error())));
  }
  // If the save fails the keys are not returned, so no request goes out with keys that a retry
  // could not find again.
  if (auto saved = save_json_file(file, value); !saved) return std::unexpected(saved.error());
  return std::move(*fresh);
}

std::expected<records::QuorixStatus, ManagerError> connect_with_code(std::string_view text,
                                                                     const ConnectSettings& settings) {
  const auto code = find_connection_code(text);
  if (!code) return std::unexpected(ManagerError::engine(std::string(no_connection_code_text)));
  const InstallSettings& install = settings.install;
  // Done before the redemption, so a failed install ends the sign-in before the relay has seen the
  // code. The command found is not kept; install_component searches again under its own mutex.
  if (!find_quorix_command(install.run, install.profile)) {
    TVQ_INFO(code_log_target, "no component yet: installing it before the redemption");
    if (auto installed = install_component(install); !installed) return std::unexpected(installed.error());
  }
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  const auto file = redemption_file(*paths, *code);
  if (!file) return std::unexpected(file.error());
  auto keys = redemption_keys(*file);
  if (!keys) return std::unexpected(keys.error());
  auto body = redemption_request_body(*keys, *code, install.profile);
  if (!body) return std::unexpected(body.error());

  RelayRequestOptions relay = settings.relay;
  // Overwrites any CA file set in settings.relay, so downloads and relay requests use the same
  // one.
  relay.extra_ca_file = install.addresses.extra_ca_file;
  auto answer = relay_post_json(redeem_address(install.addresses), *body, redeem_label, relay);
  if (!answer) return std::unexpected(answer.error());
  auto response = records::read_redeem_answer(*answer);
  if (!response) {
    return std::unexpected(ManagerError::engine(
        fmt::format("ZORVAPI 连接配置格式无效：{}", quoted_values_hidden(response.error().message))));
  }
  auto payload = decrypt_bundle(keys->private_key, std::move(response->encrypted_bundle));
  if (!payload) return std::unexpected(payload.error());
  auto status = apply_relay_payload(*payload, install.run);
  if (!status) return std::unexpected(status.error());
  std::error_code ignored;
  // Reached only after the payload is applied; every earlier return leaves the file for a retry. A
  // failed removal does not undo the sign-in, so its error is ignored.
  fs::remove(*file, ignored);
  TVQ_INFO(code_log_target, "connection code redeemed and applied");
  return status;
}

}  // namespace tvq::app::routing
