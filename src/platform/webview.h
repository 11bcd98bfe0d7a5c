#pragma once
// Running a script in the main window's web view (its main world).

#include <expected>
#include <string>
#include <string_view>

namespace tvq::platform {

class ScriptEvaluator {
 public:
  virtual ~ScriptEvaluator() = default;
  // Hands the script to the page; an error means it could not be delivered.
  virtual std::expected<void, std::string> evaluate_in_main_webview(std::string_view script) = 0;
};

}  // namespace tvq::platform
