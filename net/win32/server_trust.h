#pragma once
// The extra certificate authority of RequestOptions::extra_ca_file on
// Windows: WinHTTP trusts only the system's store, so a request with an
// extra authority lets WinHTTP accept an unknown root and checks the chain
// here, before any body byte is sent. A chain is accepted when it ends at a
// root the system trusts or at one of the file's certificates, and passes
// the SSL policy for the host name.

#include <windows.h>
#include <wincrypt.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tvq::net {

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using ServerTrust = std::unique_ptr<void, StoreCloser>;

// The certificates of a PEM file (at most 1 MiB); a file that is missing,
// not a regular file or holds no certificate is an error.
std::expected<ServerTrust, std::string> load_server_trust(const std::filesystem::path& file);

// The chain of `certificate` for `host` (a DNS name or an IP address).
std::expected<void, std::string> check_certificate_chain(PCCERT_CONTEXT certificate, std::wstring_view host,
                                                         const ServerTrust& trust);

// The same for the certificate a WinHTTP request's server presented.
std::expected<void, std::string> check_server_trust(void* request, std::wstring_view host, const ServerTrust& trust);

}  // namespace tvq::net
