#include "src/app/routing/relay_keys.h"

namespace tvq::app::routing {

// The Windows build has no cryptography of ours for the relay yet (its
// requests cannot be made either): both steps fail at their first check.
std::expected<records::RedemptionState, ManagerError> generate_key_pair() {
  return std::unexpected(ManagerError::internal("生成连接加密密钥失败：not available in this build"));
}

std::expected<records::CodexInstallPayload, ManagerError> decrypt_bundle(std::string_view, records::EncryptedBundle) {
  return std::unexpected(ManagerError::internal("读取连接私钥失败：not available in this build"));
}

}  // namespace tvq::app::routing
