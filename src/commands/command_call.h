#pragma once
// One call of the page: the command name, its payload and the one-shot path
// back to the page's pending promise.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/error_record.h"

namespace tvq::commands {

// What the page receives: `ok` with the result's compact JSON text, or a
// rejection whose value is JSON text (an error record or a JSON string).
struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

// Queues work on the thread that handed a call to the dispatcher.
using PostToCaller = std::function<void(std::function<void()>)>;

// The one-shot answer path. Using it consumes it: a second answer is
// dropped, so every call reaches the page at most once.
class ResponseChannel {
 public:
  using Deliver = std::function<void(Answer)>;

  ResponseChannel() = default;
  explicit ResponseChannel(Deliver deliver) : deliver_(std::move(deliver)) {}
  ResponseChannel(ResponseChannel&&) noexcept = default;
  ResponseChannel& operator=(ResponseChannel&&) noexcept = default;
  ResponseChannel(const ResponseChannel&) = delete;
  ResponseChannel& operator=(const ResponseChannel&) = delete;

  void resolve(std::string json) { deliver({true, std::move(json)}); }
  void reject(std::string json) { deliver({false, std::move(json)}); }
  // A plain-text rejection: the value is a JSON string.
  void reject_text(std::string_view text);
  void reject_error(const records::CommandError& error);

  bool answered() const { return !deliver_; }

  // The same channel, its answer handed over on the caller's thread.
  ResponseChannel posted_through(PostToCaller post) &&;

 private:
  void deliver(Answer answer);
  Deliver deliver_;
};

// A call may carry raw bytes instead of a JSON value; no command reads them.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<nlohmann::json, RawBytes>;

struct CommandCall {
  std::string name;
  Payload payload = nlohmann::json::object();
  ResponseChannel response;
};

}  // namespace tvq::commands
