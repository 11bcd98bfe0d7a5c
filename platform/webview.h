#pragma once
// Running a script in the main window's web view (its main world).

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tvq::platform {

// The page's verdict on a script: nothing, or why it did not run through
// (it threw, the page went away, there is no web view).
using ScriptDone = std::function<void(std::expected<void, std::string>)>;

class ScriptEvaluator {
 public:
  virtual ~ScriptEvaluator() = default;
  // Hands the script to the page; an error means it could not be delivered.
  virtual std::expected<void, std::string> evaluate_in_main_webview(std::string_view script) = 0;
  // The same, and `done` runs once with the page's verdict once the script
  // ran (the toolkit's answer arrives later, on the main thread). Without a
  // later answer, the hand-over is the verdict.
  virtual void evaluate_in_main_webview(std::string_view script, ScriptDone done) {
    done(evaluate_in_main_webview(script));
  }
};

}  // namespace tvq::platform
