#include <windows.h>
#include <wincrypt.h>

#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "platform/path_text.h"
#include "testing/download_server.h"
#include "testing/process.h"
#include "testing/test_programs.h"
#include "testing/win32/root_store.h"

namespace tvq::testing {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> add_to_root_store(const std::string& pem) {
  DWORD size = 0;
  std::vector<BYTE> der;
  // Without a buffer this call only measures; the second one, below, decodes into a buffer of that
  // size.
  bool ok = CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                 &size, nullptr, nullptr) != 0;
  if (ok) {
    der.resize(size);
    ok = CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr) != 0;
  }
  if (!ok) return std::unexpected("the CA is not a PEM certificate");
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
    return std::unexpected("the CA could not join the Root store (error " + std::to_string(GetLastError()) + ")");
  }
  return {};
}

}  // namespace

// Keeps the first outcome for each PEM text, a failure included, so a failed add is not tried
// again. The lock is held during the add, so two threads with the same CA cannot both add it.
std::expected<void, std::string> trust_in_wine_root_store(const std::string& pem) {
  static std::mutex mutex;
  static std::map<std::string, std::expected<void, std::string>> done;
  std::lock_guard lock(mutex);
  if (!running_under_wine()) return std::unexpected("a test CA joins the Root store only under Wine");
  auto found = done.find(pem);
  if (found == done.end()) found = done.emplace(pem, add_to_root_store(pem)).first;
  return found->second;
}

std::expected<std::string, std::string> download_server_origin() {
  // A variable that is set but empty counts as no server.
  if (auto origin = process_env("TVQ_DOWNLOAD_ORIGIN"); origin && !origin->empty()) return *origin;
  return std::unexpected("no download server: scripts/test-windows.sh starts one and sets TVQ_DOWNLOAD_ORIGIN");
}

// Writes the CA into the sandbox for programs that take it as a file. Without TVQ_DOWNLOAD_CA the
// file is still made, but empty.
fs::path download_server_ca_file(Sandbox& sandbox) {
  const fs::path file = sandbox.root() / "download-ca.pem";
  write_file(file, process_env("TVQ_DOWNLOAD_CA").value_or(""));
  return file;
}

// The Root store belongs to the whole (throwaway) Wine prefix, so only a
// Wine run adds to it; on a real Windows machine these tests do not run.
std::expected<void, std::string> trust_download_server() {
  // Wine is checked first, so that a run on real Windows gets this reason and not one about
  // missing variables.
  if (!running_under_wine()) return std::unexpected("the download server's CA joins the Root store only under Wine");
  if (auto origin = download_server_origin(); !origin) return std::unexpected(origin.error());
  const auto pem = process_env("TVQ_DOWNLOAD_CA");
  if (!pem || pem->empty()) return std::unexpected("TVQ_DOWNLOAD_CA is not set");
  return trust_in_wine_root_store(*pem);
}

std::expected<ServedFolder, std::string> download_server_folder(std::string_view prefix) {
  auto origin = download_server_origin();
  if (!origin) return std::unexpected(origin.error());
  const auto served = process_env("TVQ_DOWNLOAD_FOLDER");
  if (!served || served->empty()) return std::unexpected("TVQ_DOWNLOAD_FOLDER is not set");
  // Every test process of a run shares the folder, and Wine hands out the
  // same small process ids again: a random name, made new.
  std::random_device random;
  const std::string name = std::string(prefix) + "-" + std::to_string(random()) + std::to_string(random());
  // The folder and the URL name the same place. With prefix "setup" and the random numbers 12 and
  // 345, the folder is setup-12345 and the URL ends in /drop/setup-12345/.
  ServedFolder made{platform::path_from_utf8(*served) / platform::path_from_utf8(name),
                    *origin + "/drop/" + name + "/"};
  std::error_code ec;
  // create_directory also returns false, without an error, when the folder exists. That counts as
  // a failure here, because another test may be using it; ec being empty tells the two cases
  // apart.
  if (!fs::create_directory(made.folder, ec)) {
    return std::unexpected("served folder " + platform::path_to_utf8(made.folder) + ": " +
                           (ec ? ec.message() : "already there"));
  }
  return made;
}

std::expected<void, std::string> use_curl_trusting_download_server(Sandbox& sandbox) {
  if (auto trusted = trust_download_server(); !trusted) return trusted;
  const fs::path system = sandbox.root() / "Windows" / "System32";
  std::error_code ec;
  fs::create_directories(system, ec);
  // The copy runs only if the folders could be made, so the one check below covers both steps and
  // reports the first error.
  if (!ec) fs::copy_file(stand_in_curl_program(), system / "curl.exe", fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("stand-in curl: " + ec.message());
  write_file(system / "answers.json", R"([{"transfer": true}])");
  sandbox.set_env("SystemRoot", platform::path_to_utf8(sandbox.root() / "Windows"));
  return {};
}

}  // namespace tvq::testing
