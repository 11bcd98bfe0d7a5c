#pragma once
// The records of the two relay sign-in flows: the redemption file kept per
// connection code (so that a retry sends the same public key and idempotency
// key) and the sealed bundle that the relay answers with. Keys are the
// relay's snake-case ones.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "records/read_error.h"

namespace tvq::records {

// One redemption's key pair and idempotency key. Holds a private key: the
// file that keeps it is the owner's to protect.
struct RedemptionState {
  std::string private_key;      // PKCS#8 PEM
  std::string public_key;       // SubjectPublicKeyInfo PEM, sent as `client_public_key`
  std::string idempotency_key;  // UUID v4, lower case
  friend bool operator==(const RedemptionState&, const RedemptionState&) = default;
};

// Base64 texts as the relay sent them; the routing manager decodes them.
struct EncryptedBundle {
  std::string wrapped_key;
  std::string iv;
  std::string ciphertext;
  friend bool operator==(const EncryptedBundle&, const EncryptedBundle&) = default;
};

struct RedeemResponse {
  EncryptedBundle encrypted_bundle;
  friend bool operator==(const RedeemResponse&, const RedeemResponse&) = default;
};

struct DesktopExchangeResponse {
  EncryptedBundle encrypted_bundle;
  friend bool operator==(const DesktopExchangeResponse&, const DesktopExchangeResponse&) = default;
};

// A redemption file; only whitespace may follow the record.
std::expected<RedemptionState, RecordReadError> read_redemption_state_text(std::string_view text);
// The in-memory value (keys sorted when printed) and its pretty text.
nlohmann::json redemption_state_value(const RedemptionState& state);
std::string write_redemption_state(const RedemptionState& state);

// A successful relay answer, its body already read as one generic value (a
// repeated key keeps its last occurrence). When the body is an object with a
// `data` member, that member is the record, whatever it holds; otherwise the
// whole body is.
std::expected<RedeemResponse, RecordReadError> read_redeem_answer(const nlohmann::json& body);
std::expected<DesktopExchangeResponse, RecordReadError> read_desktop_exchange_answer(const nlohmann::json& body);

}  // namespace tvq::records
