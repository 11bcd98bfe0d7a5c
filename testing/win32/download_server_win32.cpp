#include <windows.h>
#include <wincrypt.h>

#include <mutex>
#include <vector>

#include "platform/path_text.h"
#include "testing/download_server.h"
#include "testing/process.h"
#include "testing/test_programs.h"

namespace tvq::testing {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> trust_ca_once(const std::string& pem) {
  static std::mutex mutex;
  static std::optional<std::expected<void, std::string>> done;
  std::lock_guard lock(mutex);
  if (done) return *done;
  DWORD size = 0;
  std::vector<BYTE> der;
  bool ok = CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                 &size, nullptr, nullptr) != 0;
  if (ok) {
    der.resize(size);
    ok = CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr) != 0;
  }
  if (!ok) {
    done = std::unexpected("TVQ_DOWNLOAD_CA is not a PEM certificate");
  } else if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
    done = std::unexpected("the download server's CA could not join the Root store (error " +
                           std::to_string(GetLastError()) + ")");
  } else {
    done = std::expected<void, std::string>();
  }
  return *done;
}

}  // namespace

std::expected<std::string, std::string> download_server_origin() {
  if (auto origin = process_env("TVQ_DOWNLOAD_ORIGIN"); origin && !origin->empty()) return *origin;
  return std::unexpected("no download server: scripts/test-windows.sh starts one and sets TVQ_DOWNLOAD_ORIGIN");
}

fs::path download_server_ca_file(Sandbox& sandbox) {
  const fs::path file = sandbox.root() / "download-ca.pem";
  write_file(file, process_env("TVQ_DOWNLOAD_CA").value_or(""));
  return file;
}

// The Root store belongs to the whole (throwaway) Wine prefix, so only a
// Wine run adds to it; on a real Windows machine these tests do not run.
std::expected<void, std::string> use_curl_trusting_download_server(Sandbox& sandbox) {
  if (!running_under_wine()) return std::unexpected("the download server's CA joins the Root store only under Wine");
  if (auto origin = download_server_origin(); !origin) return std::unexpected(origin.error());
  const auto pem = process_env("TVQ_DOWNLOAD_CA");
  if (!pem || pem->empty()) return std::unexpected("TVQ_DOWNLOAD_CA is not set");
  if (auto trusted = trust_ca_once(*pem); !trusted) return trusted;
  const fs::path system = sandbox.root() / "Windows" / "System32";
  std::error_code ec;
  fs::create_directories(system, ec);
  if (!ec) fs::copy_file(stand_in_curl_program(), system / "curl.exe", fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("stand-in curl: " + ec.message());
  write_file(system / "answers.json", R"([{"transfer": true}])");
  sandbox.set_env("SystemRoot", platform::path_to_utf8(sandbox.root() / "Windows"));
  return {};
}

}  // namespace tvq::testing
