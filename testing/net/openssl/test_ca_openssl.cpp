/*
 * Makes a throwaway CA and a server certificate signed by it, all in memory, with new P-256 keys
 * on each call, and returns them as PEM text. Each certificate is filled in completely before it
 * is signed, because the signature covers its names, dates and extensions. The CA's private key is
 * dropped on return, so nothing more can be signed under that CA.
 */
#include "testing/net/test_ca.h"

#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tvq::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + step);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key");
  return key;
}

// Parses `value` in OpenSSL's configuration syntax, where a "critical," prefix marks the extension
// critical. `issuer` supplies the data for the authority key identifier; for a self-signed
// certificate it is `cert` itself. X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Leaves the issuer name, extensions and signature to the caller.
Cert new_cert(const char* common_name, EVP_PKEY* key, long serial) {
  Cert cert(X509_new(), &X509_free);
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a client whose clock runs slightly behind still accepts it, until
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// Wine's certificate check refuses an ECDSA signature whose r or s is
// shorter than the curve's 32 bytes (a leading zero byte: about one signature
// in 128), so one run in about sixty failed every TLS download under Wine.
// Signing is randomised: sign again until both halves are full length.
bool full_length_signature(X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a local copy and the certificate's
  // own pointer stays put.
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
      d2i_ECDSA_SIG(nullptr, &der, signature->length), &ECDSA_SIG_free);
  check(parsed != nullptr, "read signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  // BN_num_bytes ignores leading zero bytes, so a value whose top byte is 0 counts as 31 or fewer.
  return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
}

// Each attempt replaces the previous signature. With about 1 in 128 rejected, two rejections in a
// row come about once in 16,000, so the limit of 1000 only stops an endless loop, and reaching it
// throws.
void sign(X509* cert, EVP_PKEY* issuer_key, const char* step) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, step);
    if (full_length_signature(cert)) return;
  }
  check(false, step);
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and has no terminating NUL, so it is copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher is given, so the key is written unencrypted and can be loaded without a passphrase.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

TestCa make_test_ca(const std::vector<std::string>& also_named) {
  Key ca_key = new_key();
  Cert ca = new_cert("Tessarin test CA", ca_key.get(), 1);
  // Issuer and subject are the same name, as a self-signed root needs.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before the server certificate is built, whose authority key identifier is
  // taken from it.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get(), "sign CA");

  Key server_key = new_key();
  Cert server = new_cert("127.0.0.1", server_key.get(), 2);
  // Clients find the issuer by name, so this must equal the CA's subject.
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  std::string names = "IP:127.0.0.1,DNS:127.0.0.1";
  for (const auto& name : also_named) names += ",DNS:" + name;
  add_extension(server.get(), ca.get(), NID_subject_alt_name, names.c_str());
  // "always" makes this step fail, and so throw, if the CA has no key identifier to copy.
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(server.get(), ca_key.get(), "sign server");

  return {pem_of(ca.get()), {pem_of(server.get()), pem_of(server_key.get())}};
}

}  // namespace tvq::testing
