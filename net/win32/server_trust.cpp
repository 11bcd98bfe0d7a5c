/*
 * Lets a server certificate be accepted on the strength of extra authorities from a PEM file,
 * beside the system's own roots. load_server_trust reads the file into an in-memory store, which
 * the caller keeps and passes to the checks. check_server_trust fetches the certificate from a
 * WinHTTP request and hands it to check_certificate_chain, which builds the chain and judges it.
 * Failures come back as text for an error message, success as an empty expected.
 */
#include "net/win32/server_trust.h"

#include <winhttp.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

namespace tvq::net {
namespace {

constexpr std::uintmax_t max_file_bytes = 1024 * 1024;
constexpr std::string_view pem_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view pem_end = "-----END CERTIFICATE-----";

struct CertFree {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

// Decodes one PEM block, marks included, in two calls: the first without a buffer yields the size,
// the second the DER bytes that go into the store.
bool add_pem_block(HCERTSTORE store, std::string_view block) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return false;
  }
  std::vector<BYTE> der(size);
  return CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr) &&
         CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                          nullptr);
}

}  // namespace

std::expected<ServerTrust, std::string> load_server_trust(const std::filesystem::path& file) {
  const std::string refused = "cannot load the extra certificate authority";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::unexpected(refused + ": not a file");
  const auto bytes = std::filesystem::file_size(file, ec);
  if (ec || bytes > max_file_bytes) return std::unexpected(refused + ": unreadable or too large");
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::unexpected(refused);
  ServerTrust store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return std::unexpected(refused);
  std::size_t count = 0;
  // Text outside the marks is skipped. The search resumes after each end mark, and a begin mark
  // without one ends the loop with the certificates found so far.
  for (std::size_t at = text.find(pem_begin); at != std::string::npos; at = text.find(pem_begin, at)) {
    const auto end = text.find(pem_end, at);
    if (end == std::string::npos) break;
    const std::size_t stop = end + pem_end.size();
    if (!add_pem_block(store.get(), std::string_view(text).substr(at, stop - at))) {
      return std::unexpected(refused + ": a certificate does not decode");
    }
    ++count;
    at = stop;
  }
  if (count == 0) return std::unexpected(refused + ": no certificate in the file");
  return store;
}

std::expected<void, std::string> check_certificate_chain(PCCERT_CONTEXT certificate, std::wstring_view host,
                                                         const ServerTrust& trust) {
  const std::string untrusted = "the server certificate is not trusted";
  // The collection joins the file's authorities with the store attached to the certificate, which
  // can hold the intermediates the server sent. Chain building searches it in addition to the
  // system's stores.
  ServerTrust pool(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!pool || !CertAddStoreToCollection(pool.get(), trust.get(), 0, 0) ||
      (certificate->hCertStore != nullptr && !CertAddStoreToCollection(pool.get(), certificate->hCertStore, 0, 0))) {
    return std::unexpected(untrusted + ": cannot build its chain");
  }
  // The chain must be good for server authentication; if it is not, the usage bit tested at the
  // end is set.
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, pool.get(), &para, 0, nullptr, &raw_chain)) {
    return std::unexpected(untrusted + ": cannot build its chain");
  }
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(raw_chain);
  // pwszServerName needs a writable, null-terminated string, which a view does not promise.
  std::wstring name(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  // Without this flag a chain ending in a root known only from the file would fail here, before
  // that root can be looked up in trust.
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) || status.dwError != 0) {
    return std::unexpected(fmt::format("{} (error {:#x})", untrusted, static_cast<unsigned long>(status.dwError)));
  }
  // The policy let an unknown root pass: it must be one of the file's.
  if ((chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return std::unexpected(untrusted);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // Elements run from the server's certificate up to the root, so in a chain of three the root
    // is at index 2.
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    const std::unique_ptr<const CERT_CONTEXT, CertFree> found(
        CertFindCertificateInStore(trust.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr));
    if (!found) return std::unexpected(untrusted + ": its root is neither the system's nor the extra authority");
  }
  // The untrusted root bit is left out because it was settled above. A chain with that bit alone
  // and a root from the file passes; one that is also expired does not.
  constexpr DWORD other_faults = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                                 CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE |
                                 CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN;
  if ((chain->TrustStatus.dwErrorStatus & other_faults) != 0) {
    return std::unexpected(fmt::format("{} (chain status {:#x})", untrusted,
                                       static_cast<unsigned long>(chain->TrustStatus.dwErrorStatus)));
  }
  return {};
}

// The request must have been sent already, since the certificate is there only after the TLS
// handshake.
std::expected<void, std::string> check_server_trust(void* request, std::wstring_view host, const ServerTrust& trust) {
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  if (!WinHttpQueryOption(static_cast<HINTERNET>(request), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) ||
      raw == nullptr) {
    return std::unexpected(std::string("the server presented no certificate"));
  }
  // The query hands over a certificate context that the caller has to free.
  const std::unique_ptr<const CERT_CONTEXT, CertFree> certificate(raw);
  return check_certificate_chain(certificate.get(), host, trust);
}

}  // namespace tvq::net
