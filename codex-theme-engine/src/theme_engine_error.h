#pragma once
// The one error type of the skin engine. Each module reports through one
// kind; the display text is a fixed prefix and the message, and it is what
// the skin commands log and put into their error records.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tvq::theme {

struct ThemeEngineError {
  enum class Kind : std::uint8_t {
    ThemePackage,  // skin folders, packages, codexTheme, share strings, payload
    Cdp,           // DevTools addresses and connections
    NativeTheme,   // Codex's native appearance settings, backup, transaction
    Io,            // an operating-system error passed through
  };

  Kind kind = Kind::ThemePackage;
  std::string message;
  std::error_code io_code;  // set for Io only

  static ThemeEngineError theme_package(std::string message) { return {Kind::ThemePackage, std::move(message), {}}; }
  static ThemeEngineError cdp(std::string message) { return {Kind::Cdp, std::move(message), {}}; }
  static ThemeEngineError native_theme(std::string message) { return {Kind::NativeTheme, std::move(message), {}}; }
  static ThemeEngineError io(std::error_code code) { return {Kind::Io, code.message(), code}; }

  // "theme package: {}", "cdp: {}", "native theme: {}", "io: {}".
  std::string display() const;

  friend bool operator==(const ThemeEngineError&, const ThemeEngineError&) = default;
};

}  // namespace tvq::theme
