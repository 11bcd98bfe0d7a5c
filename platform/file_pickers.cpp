/*
 * Runs a pick's callback at most once, with nothing if it is dropped unanswered.
 */
#include "platform/file_pickers.h"

namespace tvq::platform {
namespace {

class NoFilePickers final : public FilePickers {
 public:
  void pick(PickRequest, PickAnswer answer) override { answer.answer(std::nullopt); }
};

}  // namespace

PickAnswer& PickAnswer::operator=(PickAnswer&& other) noexcept {
  if (this != &other) {
    // Without this, whoever waits on the replaced callback would never hear back.
    answer(std::nullopt);
    callback_ = std::exchange(other.callback_, nullptr);
  }
  return *this;
}

PickAnswer::~PickAnswer() { answer(std::nullopt); }

void PickAnswer::answer(PickResult result) {
  if (!callback_) return;
  // Emptied before the call, so a callback that re-enters answer() finds nothing to run.
  auto callback = std::exchange(callback_, nullptr);
  callback(std::move(result));
}

FilePickers& no_file_pickers() {
  static NoFilePickers pickers;
  return pickers;
}

}  // namespace tvq::platform
