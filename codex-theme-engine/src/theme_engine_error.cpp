/*
 * Joins a fixed prefix, chosen by kind, to the message: a Cdp error with the message "no page"
 * reads "cdp: no page".
 */
#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

std::string ThemeEngineError::display() const {
  std::string_view prefix;
  switch (kind) {
    case Kind::ThemePackage: prefix = "theme package: "; break;
    case Kind::Cdp: prefix = "cdp: "; break;
    case Kind::NativeTheme: prefix = "native theme: "; break;
    case Kind::Io: prefix = "io: "; break;
  }
  std::string out(prefix);
  out += message;
  return out;
}

}  // namespace tvq::theme
