/*
 * Turns an error's kind and text into one line for people and for the code that reads its prefix.
 */
#include "codex-mac-engine/src/error.h"

namespace tvq::mac_engine {

std::string MacEngineError::display() const {
  switch (kind) {
    case Kind::AppcastParse:
      return "failed to parse appcast: " + text;
    case Kind::NoUsableItems:
      return "appcast contained no usable items";
    case Kind::Signature:
      return "signature verification error: " + text;
    case Kind::DeltaApply:
      return "delta apply error: " + text;
    // Leaves the switch for the last return, so the function has an answer on every path.
    case Kind::Io:
      break;
  }
  return "io error: " + text;
}

}  // namespace tvq::mac_engine
