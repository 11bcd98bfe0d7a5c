#pragma once
// One running instance per user: the first start owns a private channel; a
// later start hands its arguments and working folder to it and goes no
// further.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvq::platform {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceMessage&) const = default;
};

// Held by the primary instance; releasing it (or the process ending) frees
// the channel for the next start.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
};

// The channel when this process became the primary instance; null when
// another instance runs: then either it took this process's message, or
// `hand_over_error` says why it did not (this process must still go no
// further).
struct InstanceRole {
  std::unique_ptr<InstanceChannel> channel = nullptr;
  std::optional<std::string> hand_over_error = std::nullopt;
  bool is_primary() const { return channel != nullptr; }
};

// Becomes the primary instance of `app_id` (then `on_message` receives later
// starts' messages on a thread of the channel's own) or hands `mine` to the
// running primary. Only processes of the same user can reach the channel.
std::expected<InstanceRole, std::string> acquire_single_instance(
    const std::string& app_id, const InstanceMessage& mine,
    std::function<void(InstanceMessage)> on_message);

// Largest message a later start may send.
inline constexpr std::size_t max_instance_message_bytes = 256 * 1024;

// The byte form of a message: a count, then each text with its length.
std::string encode_instance_message(const InstanceMessage& message);
std::expected<InstanceMessage, std::string> decode_instance_message(std::string_view bytes);

// The process's own arguments (the program name first) and working folder.
InstanceMessage current_instance_message();

}  // namespace tvq::platform
