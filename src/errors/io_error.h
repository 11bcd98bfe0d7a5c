#pragma once
// A failed file-system step: the operating system's error and its text.

#include <string>
#include <system_error>

namespace tvq::errors {

struct IoError {
  std::error_code code;
  std::string message;

  static IoError from(std::error_code code) { return {code, code.message()}; }
  const std::string& display() const { return message; }
};

}  // namespace tvq::errors
