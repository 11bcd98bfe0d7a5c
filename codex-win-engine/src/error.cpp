/*
 * Builds the display text of an engine error by putting the prefix of its kind before its own
 * text, and makes Io errors out of a context and a system message.
 */
#include "codex-win-engine/src/error.h"

#include <fmt/format.h>

namespace tvq::win_engine {

std::string WinEngineError::display() const {
  switch (kind) {
    case Kind::Manifest:
      return fmt::format("failed to parse manifest: {}", text);
    case Kind::Checksums:
      return fmt::format("failed to parse checksums: {}", text);
    case Kind::MsixManifest:
      return fmt::format("failed to parse MSIX manifest: {}", text);
    case Kind::Authenticode:
      return fmt::format("Authenticode verification error: {}", text);
    case Kind::Capability:
      return fmt::format("capability probe error: {}", text);
    case Kind::Install:
      return fmt::format("install error: {}", text);
    case Kind::Io:
      return fmt::format("io error: {}", text);
  }
  return text;
}

WinEngineError io_error_with_context(std::string_view context, std::string_view os_text) {
  // With "rename a" and "denied" the stored text is "rename a: denied"; display() later makes it
  // "io error: rename a: denied".
  return WinEngineError::io(fmt::format("{}: {}", context, os_text));
}

}  // namespace tvq::win_engine
