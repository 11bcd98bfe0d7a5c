#pragma once
// Page events from the native side to every listener in the application.

#include <expected>
#include <string>
#include <string_view>

#include "platform/webview.h"

namespace tvq::platform {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is compact JSON text, written as it is.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string_view payload_json) = 0;
  // The same, and `done` runs once with the page's verdict on the delivery
  // (see ScriptEvaluator).
  virtual void emit(std::string_view event, std::string_view payload_json, ScriptDone done) {
    done(emit(event, payload_json));
  }
};

}  // namespace tvq::platform
