/*
 * Parses minisign key and signature files and checks a file against them. Either verify function
 * first compares key ids, then prepares what was signed, the file itself or its BLAKE2b-512
 * digest, and hands it to one shared check of both signatures. The parsers fix the lengths of all
 * binary parts, so verification works on complete fixed-size arrays. The stream form gives the
 * same decision as the in-memory form without needing a pre-hashed file in memory.
 */
#include "src/app/self_update/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include "common/base64.h"
#include "src/app/self_update/signature_primitives.h"

namespace tvq::app {
namespace {

constexpr std::string_view failed = "signature verification failed: ";
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::string failure(std::string_view why) { return fmt::format("{}{}", failed, why); }

// Lines without their line feeds (a carriage return before one is dropped);
// one final empty line is not counted.
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line. The parsers count
  // lines exactly, so one extra blank line makes a file malformed. The views point into `text`,
  // which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `from` must hold at least N bytes, as memcpy does not check; the callers test the decoded length
// first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

using signature_primitives::Blake2b512;

// Run before any hashing, so a file signed with another key is named as such instead of failing
// later as a mismatch. An equal id proves nothing by itself; the Ed25519 checks decide.
std::expected<void, std::string> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) {
    return std::unexpected(failure(fmt::format("the signature was made with key {}, the trusted key is {}",
                                               key_id_text(signature.key_id), key_id_text(key.key_id))));
  }
  return {};
}

// `signed_bytes` is the file itself (legacy) or its digest (pre-hashed).
std::expected<void, std::string> check_signatures(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                  std::string_view signed_bytes) {
  if (!signature_primitives::ed25519_verify(key.key, signature.signature, signed_bytes)) {
    return std::unexpected(failure("the file does not match its signature"));
  }
  // The second signature covers the 64 raw bytes of the first followed by the trusted comment,
  // which ties that comment to this very signature. Order and bytes must stay exactly so, or
  // genuine files fail.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!signature_primitives::ed25519_verify(key.key, signature.global_signature, global)) {
    return std::unexpected(failure("the trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  // Stored little-endian; printed as the number it is.
  std::string out;
  // Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("invalid minisign public key: expected a comment line and a key line"));
  }
  const auto raw = common::decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, the offsets used below.
  if (!raw || raw->size() != 42) {
    return std::unexpected(std::string("invalid minisign public key: the key line is not a 42-byte key"));
  }
  if (raw->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("invalid minisign public key: unsupported key algorithm"));
  }
  MinisignPublicKey key;
  copy_bytes(key.key_id, raw->substr(2, 8));
  copy_bytes(key.key, raw->substr(10, 32));
  return key;
}

// Two layers of Base64: this one wraps the whole key file, and the key line inside is decoded by
// the parser.
std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64) {
  const auto file = common::decode_base64(base64);
  if (!file) return std::unexpected(std::string("invalid minisign public key: not Base64"));
  return parse_minisign_public_key(*file);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  // The four lines are untrusted comment, signature, trusted comment and global signature. The
  // prefix test on the third line also makes the later substr valid.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(failure("malformed signature file"));
  }
  const auto raw = common::decode_base64(lines[1]);
  const auto global = common::decode_base64(lines[3]);
  // The signature line holds 2 bytes of algorithm, 8 of key id and 64 of signature, 74 together;
  // the global signature is 64 bytes without a header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(failure("malformed signature file"));
  }
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The two marks differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    signature.algorithm = MinisignSignature::Algorithm::Prehashed;
  } else if (algorithm == "Ed") {
    signature.algorithm = MinisignSignature::Algorithm::Legacy;
  } else {
    return std::unexpected(failure("unsupported signature algorithm"));
  }
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
  // Kept without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view bytes) {
  if (auto id = check_key_id(key, signature); !id) return id;
  // A legacy signature was made over the file's bytes, so hashing them first would make it fail.
  if (signature.algorithm == MinisignSignature::Algorithm::Legacy) return check_signatures(key, signature, bytes);
  Blake2b512 digest;
  digest.update(bytes);
  const auto hashed = digest.finish();
  if (!hashed) return std::unexpected(failure("cannot compute the BLAKE2b-512 digest"));
  return check_signatures(key, signature, *hashed);
}

// `read` fills the buffer with the next bytes and returns their count, at most the size given; 0
// means the end. It is called until then, so it has to advance by itself.
std::expected<void, std::string> verify_minisign_stream(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        const SignedBytesReader& read,
                                                        std::uint64_t max_legacy_bytes) {
  if (auto id = check_key_id(key, signature); !id) return id;
  const bool legacy = signature.algorithm == MinisignSignature::Algorithm::Legacy;
  std::string whole;
  Blake2b512 digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const auto got = read(buffer.data(), buffer.size());
    // The reader's own error text is replaced by this fixed one.
    if (!got) return std::unexpected(failure("cannot read the signed file"));
    if (*got == 0) break;
    const std::string_view chunk(buffer.data(), *got);
    if (legacy) {
      // Written as a subtraction so that no sum can overflow; `whole` never exceeds the limit, so
      // the difference cannot wrap. With a limit of 100 and 90 bytes held, a chunk of 20 is
      // refused before it is appended, and one of 10 still fits.
      if (chunk.size() > max_legacy_bytes - whole.size()) {
        return std::unexpected(failure("the file is too large for a legacy signature"));
      }
      whole.append(chunk);
    } else {
      // Only the digest state grows with the file's progress, so `max_legacy_bytes` does not limit
      // a pre-hashed file here.
      digest.update(chunk);
    }
  }
  if (legacy) return check_signatures(key, signature, whole);
  const auto hashed = digest.finish();
  // A digest that cannot be computed is a failure of its own and never reaches the signature
  // check.
  if (!hashed) return std::unexpected(failure("cannot compute the BLAKE2b-512 digest"));
  return check_signatures(key, signature, *hashed);
}

}  // namespace tvq::app
