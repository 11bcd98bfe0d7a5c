#include "common/base64.h"

namespace tvq::common {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::string encode_base64url_unpadded(std::string_view bytes) {
  std::string out = encode_base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

void append_base64(std::string& out, std::string_view bytes) {
  // Written in place, never zeroed first: skin assets of megabytes pass
  // through here.
  const std::size_t start = out.size();
  const std::size_t end = start + (bytes.size() + 2) / 3 * 4;
  // The length comes back from here, not from the second argument: GCC 12's
  // libstdc++ passes the grown capacity there.
  out.resize_and_overwrite(end, [&](char* data, std::size_t) {
    // Locals: stores through `at` could otherwise alias the view's fields.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    char* at = data + start;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3, at += 4) {
      const std::uint32_t bits = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
      at[0] = alphabet[(bits >> 18) & 0x3F];
      at[1] = alphabet[(bits >> 12) & 0x3F];
      at[2] = alphabet[(bits >> 6) & 0x3F];
      at[3] = alphabet[bits & 0x3F];
    }
    const std::size_t rest = length - i;
    if (rest > 0) {
      const std::uint32_t bits = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
      at[0] = alphabet[(bits >> 18) & 0x3F];
      at[1] = alphabet[(bits >> 12) & 0x3F];
      at[2] = rest == 2 ? alphabet[(bits >> 6) & 0x3F] : '=';
      at[3] = '=';
    }
    return end;
  });
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // Left-over bits that do not make a whole byte must be zero.
  if (count == 2) {
    if ((bits & 0x0F) != 0) return std::nullopt;
    out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  } else if (count == 3) {
    if ((bits & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  // The lenient reader already refuses stray characters, a misplaced "="
  // and set unused bits; only the padding it forgives is left to check.
  if (text.size() % 4 != 0) return std::nullopt;
  return decode_base64(text);
}

}  // namespace tvq::common
