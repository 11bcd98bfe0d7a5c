/*
 * Converts RSA keys between BCrypt, CryptoAPI and DER layouts by moving fields in memory and
 * leaving the DER itself to crypt32. On the way out, a full BCrypt blob is split into views,
 * rewritten as a CryptoAPI blob with its numbers reversed, encoded as PKCS#1 and wrapped in PKCS#8
 * or a SubjectPublicKeyInfo. On the way in, the PKCS#8 wrapper is opened, the key inside becomes a
 * CryptoAPI blob, and that is turned back into BCrypt's order. The buffers crypt32 allocates are
 * wiped before they are freed.
 */
#include "common/win32/rsa_blobs.h"

#include <cstring>
#include <limits>

#include "common/win32/bcrypt_support.h"

namespace tvq::common::rsa_blobs {
namespace {

constexpr DWORD asn_encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD private_magic = 0x32415352;  // "RSA2"
constexpr DWORD public_magic = 0x31415352;   // "RSA1"
// The DER of the NULL parameters rsaEncryption carries.
BYTE null_parameters[] = {0x05, 0x00};

// Big-endian `value` as a little-endian field of exactly `width` bytes.
bool put_little_endian(SecretBytes& out, std::size_t& at, std::string_view value, std::size_t width) {
  while (!value.empty() && value.front() == '\0') value.remove_prefix(1);
  // Leading zeros are already gone, so only significant bytes count against the width. With width
  // 4, 00 01 02 03 becomes 03 02 01 00: the last byte goes first and the missing top byte is
  // filled with zero. `out` must already reach `at + width`; `at` moves only on success.
  if (value.size() > width) return false;
  for (std::size_t i = 0; i < width; ++i) out.data()[at + i] = i < value.size() ? value[value.size() - 1 - i] : '\0';
  at += width;
  return true;
}

// A little-endian field as big-endian bytes.
void put_big_endian(SecretBytes& out, std::size_t& at, std::string_view value) {
  // Keeps the field's full width, zeros included: 03 02 01 00 comes out as 00 01 02 03.
  for (std::size_t i = 0; i < value.size(); ++i) out.data()[at + i] = value[value.size() - 1 - i];
  at += value.size();
}

template <class Text>
std::expected<Text, std::string> encode(LPCSTR type, const void* value, std::string_view what) {
  bcrypt::LocalMemory out;
  // `type` decides what `value` must point to: a key blob for the RSA coders, a filled-in info
  // struct for the wrappers. The flag makes crypt32 allocate the result, so its size need not be
  // asked for first.
  if (!CryptEncodeObjectEx(asn_encoding, type, value, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &out.pointer, &out.size)) {
    return std::unexpected(bcrypt::last_error_text(what));
  }
  Text der(std::string_view(static_cast<const char*>(out.pointer), out.size));
  wipe_bytes(out.pointer, out.size);
  return der;
}

std::expected<SecretBytes, std::string> decode(LPCSTR type, std::string_view der, std::string_view what) {
  if (der.size() > std::numeric_limits<DWORD>::max()) return std::unexpected(std::string(what));
  bcrypt::LocalMemory out;
  if (!CryptDecodeObjectEx(asn_encoding, type, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &out.pointer, &out.size)) {
    return std::unexpected(bcrypt::last_error_text(what));
  }
  SecretBytes decoded(std::string_view(static_cast<const char*>(out.pointer), out.size));
  wipe_bytes(out.pointer, out.size);
  return decoded;
}

SecretBytes with_headers(BYTE type, DWORD magic, const FullPrivate& key, DWORD exponent, std::size_t fields) {
  SecretBytes blob(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + fields);
  const BLOBHEADER header{type, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
  const RSAPUBKEY rsa{magic, key.bits, exponent};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, &rsa, sizeof rsa);
  return blob;
}

}  // namespace

std::optional<FullPrivate> split_full_private(std::string_view blob) {
  BCRYPT_RSAKEY_BLOB header;
  if (blob.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, blob.data(), sizeof header);
  std::size_t at = sizeof header;
  bool whole = true;
  const auto take = [&](ULONG size) {
    // Comparing with what remains cannot wrap, because `at` never passes the blob's end. A short
    // field clears `whole`; the later calls still run, but the result is dropped at the end.
    if (blob.size() - at < size) {
      whole = false;
      return std::string_view();
    }
    const auto field = blob.substr(at, size);
    at += size;
    return field;
  };
  FullPrivate key;
  key.bits = header.BitLength;
  key.exponent = take(header.cbPublicExp);
  key.modulus = take(header.cbModulus);
  key.prime1 = take(header.cbPrime1);
  key.prime2 = take(header.cbPrime2);
  // exponent1 and the coefficient are as wide as prime1, exponent2 as prime2 and the private
  // exponent as the modulus; the header carries no separate lengths for them.
  key.exponent1 = take(header.cbPrime1);
  key.exponent2 = take(header.cbPrime2);
  key.coefficient = take(header.cbPrime1);
  key.private_exponent = take(header.cbModulus);
  if (header.Magic != BCRYPT_RSAFULLPRIVATE_MAGIC || !whole) return std::nullopt;
  return key;
}

std::optional<DWORD> exponent_word(std::string_view big_endian) {
  while (!big_endian.empty() && big_endian.front() == '\0') big_endian.remove_prefix(1);
  if (big_endian.empty() || big_endian.size() > 4) return std::nullopt;
  DWORD value = 0;
  // 01 00 01 gives 0x01, 0x0100, then 0x010001, which is 65537. The unsigned cast keeps bytes from
  // 0x80 up from sign-extending over the higher bits.
  for (char byte : big_endian) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

std::expected<SecretBytes, std::string> capi_private(const FullPrivate& key) {
  const auto exponent = exponent_word(key.exponent);
  if (!exponent || key.bits == 0 || key.bits % 16 != 0) return std::unexpected("the key's sizes are not usable");
  const std::size_t whole = key.bits / 8, half = key.bits / 16;
  // The multiple of 16 makes `half` exact. For 2048 bits, `whole` is 256 and `half` 128, so the
  // fields take 512 + 640 = 1152 bytes after 20 bytes of headers.
  SecretBytes blob = with_headers(PRIVATEKEYBLOB, private_magic, key, *exponent, whole * 2 + half * 5);
  std::size_t at = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  // Fields are known by position alone, so this order must stay. `at` carries on from one call to
  // the next, and || stops at the first failure.
  if (!put_little_endian(blob, at, key.modulus, whole) || !put_little_endian(blob, at, key.prime1, half) ||
      !put_little_endian(blob, at, key.prime2, half) || !put_little_endian(blob, at, key.exponent1, half) ||
      !put_little_endian(blob, at, key.exponent2, half) || !put_little_endian(blob, at, key.coefficient, half) ||
      !put_little_endian(blob, at, key.private_exponent, whole)) {
    return std::unexpected("a key component is longer than its field");
  }
  return blob;
}

std::expected<SecretBytes, std::string> pkcs8_der(const FullPrivate& key) {
  auto blob = capi_private(key);
  if (!blob) return std::unexpected(blob.error());
  auto pkcs1 = encode<SecretBytes>(PKCS_RSA_PRIVATE_KEY, blob->data(), "cannot encode the RSA private key");
  if (!pkcs1) return std::unexpected(pkcs1.error());
  CRYPT_PRIVATE_KEY_INFO info{};
  info.Version = 0;
  info.Algorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
  info.Algorithm.Parameters = {sizeof null_parameters, null_parameters};
  // `info` only points at `pkcs1`, which must live until the second encode has run.
  info.PrivateKey = {static_cast<DWORD>(pkcs1->size()), reinterpret_cast<BYTE*>(pkcs1->data())};
  return encode<SecretBytes>(PKCS_PRIVATE_KEY_INFO, &info, "cannot encode the PKCS#8 key");
}

std::expected<std::string, std::string> spki_der(const FullPrivate& key) {
  const auto exponent = exponent_word(key.exponent);
  if (!exponent || key.bits == 0) return std::unexpected("the public exponent is not usable");
  const std::size_t whole = (key.bits + 7) / 8;
  SecretBytes blob = with_headers(PUBLICKEYBLOB, public_magic, key, *exponent, whole);
  std::size_t at = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  if (!put_little_endian(blob, at, key.modulus, whole)) return std::unexpected("the modulus is longer than its size");
  auto pkcs1 = encode<std::string>(RSA_CSP_PUBLICKEYBLOB, blob.data(), "cannot encode the RSA public key");
  if (!pkcs1) return std::unexpected(pkcs1.error());
  CERT_PUBLIC_KEY_INFO info{};
  info.Algorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_RSA);
  info.Algorithm.Parameters = {sizeof null_parameters, null_parameters};
  // The trailing 0 says that the BIT STRING leaves no bits of its last byte unused.
  info.PublicKey = {static_cast<DWORD>(pkcs1->size()), reinterpret_cast<BYTE*>(pkcs1->data()), 0};
  return encode<std::string>(X509_PUBLIC_KEY_INFO, &info, "cannot encode the public key info");
}

std::expected<SecretBytes, std::string> capi_private_of_pkcs8(std::string_view der) {
  if (der.size() > std::numeric_limits<DWORD>::max()) return std::unexpected("bad PKCS#8 DER");
  // The structure's pointers lead into crypt32's allocation: read it there.
  bcrypt::LocalMemory out;
  if (!CryptDecodeObjectEx(asn_encoding, PKCS_PRIVATE_KEY_INFO, reinterpret_cast<const BYTE*>(der.data()),
                           static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &out.pointer, &out.size)) {
    return std::unexpected(bcrypt::last_error_text("bad PKCS#8 DER"));
  }
  // Declared after `out`, so it is destroyed first and wipes the memory before LocalFree. By then
  // the returned SecretBytes is already built.
  struct Wipe {
    bcrypt::LocalMemory& memory;
    ~Wipe() { wipe_bytes(memory.pointer, memory.size); }
  } wipe{out};
  const auto* info = static_cast<const CRYPT_PRIVATE_KEY_INFO*>(out.pointer);
  // PKCS#8 can carry other algorithms, so this is checked before the inner bytes are read as an
  // RSA key.
  if (info->Algorithm.pszObjId == nullptr || std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
    return std::unexpected("not an RSA key");
  }
  return capi_private_of_pkcs1(
      std::string_view(reinterpret_cast<const char*>(info->PrivateKey.pbData), info->PrivateKey.cbData));
}

std::expected<SecretBytes, std::string> capi_private_of_pkcs1(std::string_view der) {
  return decode(PKCS_RSA_PRIVATE_KEY, der, "bad PKCS#8 key");
}

std::expected<SecretBytes, std::string> bcrypt_private(std::string_view capi) {
  RSAPUBKEY rsa;
  constexpr std::size_t fields = sizeof(BLOBHEADER) + sizeof rsa;
  if (capi.size() < fields) return std::unexpected("bad PKCS#8 key");
  std::memcpy(&rsa, capi.data() + sizeof(BLOBHEADER), sizeof rsa);
  const std::size_t whole = (rsa.bitlen + 7) / 8, half = (rsa.bitlen + 15) / 16;
  // The sizes are bounded before anything is allocated from them or cut out of `capi`.
  if (rsa.magic != private_magic || rsa.bitlen < 512 || rsa.bitlen > 16384 || rsa.pubexp == 0 ||
      capi.size() < fields + whole + 2 * half) {
    return std::unexpected("bad PKCS#8 key");
  }
  // The exponent in its shortest big-endian form.
  std::string exponent;
  // Takes the low byte each round and puts it in front: 65537 gives 01, then 00 01, then 01 00 01.
  for (DWORD value = rsa.pubexp; value != 0; value >>= 8) exponent.insert(exponent.begin(), static_cast<char>(value));
  const BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPRIVATE_MAGIC, rsa.bitlen, static_cast<ULONG>(exponent.size()),
                                  static_cast<ULONG>(whole), static_cast<ULONG>(half), static_cast<ULONG>(half)};
  SecretBytes blob(sizeof header + exponent.size() + whole + 2 * half);
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, exponent.data(), exponent.size());
  std::size_t at = sizeof header + exponent.size();
  // The modulus and the two primes lead the CryptoAPI fields; the four fields after them are left
  // out.
  put_big_endian(blob, at, capi.substr(fields, whole));
  put_big_endian(blob, at, capi.substr(fields + whole, half));
  put_big_endian(blob, at, capi.substr(fields + whole + half, half));
  return blob;
}

}  // namespace tvq::common::rsa_blobs
