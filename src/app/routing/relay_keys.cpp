/*
 * Makes the key material for a relay exchange and opens the sealed bundle that comes back.
 * generate_key_pair returns both PEM halves with a UUID; decrypt_bundle takes the private half as
 * text, unwraps the AES key with it and opens the payload with that AES key. The two share no
 * state here, so the caller has to keep the private PEM from one call to the other. The first step
 * that fails ends the work.
 */
#include "src/app/routing/relay_keys.h"

#include <string>

#include <fmt/format.h>

#include "common/aes_gcm.h"
#include "common/base64.h"
#include "common/pem.h"
#include "common/rsa_key.h"
#include "platform/random_uuid.h"
#include "src/app/routing/relay_request.h"

namespace tvq::app::routing {
namespace {

constexpr unsigned relay_key_bits = 3072;
// The usual 96-bit GCM nonce; decrypt_bundle refuses an IV of another length before the cipher is
// called.
constexpr std::size_t gcm_nonce_bytes = 12;
constexpr std::string_view pkcs8_label = "PRIVATE KEY";
constexpr std::string_view public_key_label = "PUBLIC KEY";

// One unencrypted PKCS#8 block and nothing else but white space; its RSA
// key with consistent components.
std::expected<common::RsaPrivateKey, std::string> read_private_key(std::string_view pem) {
  auto block = common::read_single_pem_block(pem);
  if (!block) return std::unexpected(block.error());
  // The DER reader below expects PKCS#8, so "RSA PRIVATE KEY" (PKCS#1) and "ENCRYPTED PRIVATE KEY"
  // blocks are refused by their label.
  if (block->label != pkcs8_label) {
    return std::unexpected(fmt::format("expected a {} block, found {}", pkcs8_label, block->label));
  }
  return common::RsaPrivateKey::from_pkcs8_der(block->der.view());
}

ManagerError bundle_refusal(std::string_view text) { return ManagerError::engine(std::string(text)); }

}  // namespace

std::expected<records::RedemptionState, ManagerError> generate_key_pair() {
  auto pair = common::generate_rsa_key_pair(relay_key_bits);
  if (!pair) {
    const auto& failure = pair.error();
    // The format string is chosen at run time, hence fmt::runtime below. The last text serves
    // whichever step is neither generate nor encode_private.
    const std::string_view text = failure.step == common::RsaKeyPairStep::generate         ? "生成连接加密密钥失败：{}"
                                  : failure.step == common::RsaKeyPairStep::encode_private ? "编码连接私钥失败：{}"
                                                                                           : "编码连接公钥失败：{}";
    return std::unexpected(ManagerError::internal(fmt::format(fmt::runtime(text), failure.text)));
  }
  return records::RedemptionState{common::write_pem(pkcs8_label, pair->pkcs8_der.view()),
                                  common::write_pem(public_key_label, pair->spki_der), platform::random_uuid_v4()};
}

std::expected<records::CodexInstallPayload, ManagerError> decrypt_bundle(std::string_view private_key_pem,
                                                                        records::EncryptedBundle bundle) {
  auto key = read_private_key(private_key_pem);
  if (!key) return std::unexpected(ManagerError::internal(fmt::format("读取连接私钥失败：{}", key.error())));
  // Shared by the wrapped key, the IV and the ciphertext, so bad Base64 in one of them gives the
  // same text.
  const auto decode = [](std::string_view text) -> std::expected<std::string, ManagerError> {
    auto bytes = common::decode_base64_strict(text);
    if (!bytes) return std::unexpected(bundle_refusal("ZORVAPI 加密配置编码无效"));
    return std::move(*bytes);
  };
  auto wrapped = decode(bundle.wrapped_key);
  if (!wrapped) return std::unexpected(wrapped.error());
  auto aes_key = key->decrypt_oaep_sha256(*wrapped);
  // The cause is dropped: a key that does not match and a damaged wrapped key read alike to the
  // caller.
  if (!aes_key) return std::unexpected(bundle_refusal("ZORVAPI 加密配置无法解密"));
  auto nonce = decode(bundle.iv);
  if (!nonce) return std::unexpected(nonce.error());
  if (nonce->size() != gcm_nonce_bytes) return std::unexpected(bundle_refusal("ZORVAPI 加密配置 IV 无效"));
  // OAEP returns whatever length was wrapped, so a 16-byte key can unwrap correctly and still has
  // to be stopped before the AES-256 call.
  if (aes_key->size() != common::aes256_key_bytes) return std::unexpected(bundle_refusal("ZORVAPI 加密配置密钥无效"));
  auto sealed = decode(bundle.ciphertext);
  if (!sealed) return std::unexpected(sealed.error());
  // GCM checks the tag as it opens, so a changed ciphertext, nonce or key fails here and the
  // payload reader sees no altered plaintext.
  auto plain = common::aes256_gcm_open(aes_key->view(), *nonce, *sealed);
  if (!plain) return std::unexpected(bundle_refusal("ZORVAPI 加密配置校验失败"));
  auto payload = records::read_codex_install_payload_text(plain->view());
  // The reader's message can quote pieces of the decrypted payload, so quoted values are hidden
  // before it is passed on.
  if (!payload) {
    return std::unexpected(
        bundle_refusal(fmt::format("ZORVAPI 解密后的配置无效：{}", quoted_values_hidden(payload.error().message))));
  }
  return std::move(*payload);
}

}  // namespace tvq::app::routing
