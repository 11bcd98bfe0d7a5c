#pragma once
// The key material of one relay exchange and the opening of the relay's
// sealed bundle: an RSA-3072 key pair whose public half travels to the
// relay, an idempotency key, and the bundle (an AES-256-GCM key wrapped
// with RSA-OAEP-SHA-256, the payload sealed under it). No key, bundle or
// plaintext reaches a log line or a failure text.

#include <expected>

#include "records/install_payload_records.h"
#include "records/relay_sign_in_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

// A fresh key pair (PKCS#8 and SubjectPublicKeyInfo PEM, line feeds only)
// and a UUID v4. Internal failures: "生成连接加密密钥失败：{}",
// "编码连接私钥失败：{}", "编码连接公钥失败：{}".
std::expected<records::RedemptionState, ManagerError> generate_key_pair();

// Checks in this order, each with its own text: the private key ("读取连接
// 私钥失败：{}", internal; one unencrypted PKCS#8 RSA block, no password
// ever asked for), the wrapped key's Base64 and unwrapping, the nonce, the
// key's length, the ciphertext's Base64 and tag, then the payload's form.
std::expected<records::CodexInstallPayload, ManagerError> decrypt_bundle(std::string_view private_key_pem,
                                                                        records::EncryptedBundle bundle);

}  // namespace tvq::app::routing
