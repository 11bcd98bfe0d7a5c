// SHA-256 over OpenSSL; the Windows build gets its own over BCrypt.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "codex-win-engine/src/download.h"
#include "logging/log.h"
#include "src/platform/path_text.h"

namespace tvq::win_engine {
namespace {

constexpr std::size_t chunk_bytes = 128 * 1024;

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path) {
  const std::string shown = platform::path_to_utf8(path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(WinEngineError::io(fmt::format("open {}: {}", shown, errno_text(errno))));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(WinEngineError::io(fmt::format("read {}: cannot start SHA-256", shown)));
  }
  std::vector<unsigned char> buffer(chunk_bytes);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, errno_text(errno))));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  hex.reserve(length * 2);
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  TVQ_INFO("codex_win_engine::download", "SHA256 calculation completed sha256_prefix={}", hex.substr(0, 12));
  return hex;
}

}  // namespace tvq::win_engine
