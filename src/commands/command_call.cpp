/*
 * Turns rejections into JSON text and sends an answer through a callback that is spent on first
 * use.
 */
#include "src/commands/command_call.h"

#include "records/json_writer.h"

namespace tvq::commands {

void ResponseChannel::reject_text(std::string_view text) {
  std::string json;
  records::append_json_string(json, text);
  reject(std::move(json));
}

void ResponseChannel::reject_error(const records::CommandError& error) {
  reject(records::command_error_json(error));
}

ResponseChannel ResponseChannel::posted_through(PostToCaller post) && {
  // A channel already answered stays answered: the new one has no callback either.
  if (!deliver_) return {};
  return ResponseChannel([post = std::move(post), deliver = std::move(deliver_)](Answer answer) {
    post([deliver, answer = std::move(answer)]() mutable { deliver(std::move(answer)); });
  });
}

void ResponseChannel::deliver(Answer answer) {
  if (!deliver_) return;
  auto deliver = std::move(deliver_);
  // A moved-from std::function is left in an unspecified state, so it is cleared by hand, and
  // before the call: an answer attempted during delivery then finds it empty.
  deliver_ = nullptr;
  deliver(std::move(answer));
}

}  // namespace tvq::commands
