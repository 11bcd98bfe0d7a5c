/*
 * Packs a program's arguments and working folder into one byte string and reads them back. The
 * layout is the argument count, each argument as length and bytes, then the folder likewise.
 * Decoding eats a view from the front and fails on short or leftover input.
 */
#include <cstdint>
#include <cstring>

#include "platform/single_instance.h"

namespace tvq::platform {
namespace {

// Low byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

bool take_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  // Without the unsigned char cast, a byte of 0x80 or more could be sign-extended and set all the
  // higher bits.
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& text) {
  std::uint32_t length = 0;
  if (!take_u32(in, length) || length > in.size()) return false;
  text.assign(in.substr(0, length));
  in.remove_prefix(length);
  return true;
}

}  // namespace

// Arguments {"a"} and folder "/" give 4 + 5 + 5 = 14 bytes.
std::string encode_instance_message(const InstanceMessage& message) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(message.args.size()));
  for (const auto& arg : message.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  return out;
}

std::expected<InstanceMessage, std::string> decode_instance_message(std::string_view bytes) {
  InstanceMessage message;
  std::uint32_t count = 0;
  // Every argument takes at least its four length bytes: a larger count is
  // a damaged message, not a reason to reserve memory.
  if (!take_u32(bytes, count) || count > bytes.size() / 4) {
    return std::unexpected(std::string("malformed instance message"));
  }
  message.args.resize(count);
  for (auto& arg : message.args) {
    if (!take_text(bytes, arg)) return std::unexpected(std::string("malformed instance message"));
  }
  if (!take_text(bytes, message.cwd) || !bytes.empty()) {
    return std::unexpected(std::string("malformed instance message"));
  }
  return message;
}

}  // namespace tvq::platform
