#pragma once
// The one error type of the Windows package engine. Its display text is a
// fixed prefix and the error's own text; the manager's error classification
// and the command layer read these prefixes, so they are part of the
// contract.

#include <cstdint>
#include <string>
#include <string_view>

namespace tvq::win_engine {

struct WinEngineError {
  enum class Kind : std::uint8_t { Manifest, Checksums, MsixManifest, Authenticode, Capability, Install, Io };
  Kind kind = Kind::Io;
  std::string text;

  static WinEngineError manifest(std::string text) { return {Kind::Manifest, std::move(text)}; }
  static WinEngineError checksums(std::string text) { return {Kind::Checksums, std::move(text)}; }
  static WinEngineError msix_manifest(std::string text) { return {Kind::MsixManifest, std::move(text)}; }
  static WinEngineError authenticode(std::string text) { return {Kind::Authenticode, std::move(text)}; }
  static WinEngineError capability(std::string text) { return {Kind::Capability, std::move(text)}; }
  static WinEngineError install(std::string text) { return {Kind::Install, std::move(text)}; }
  static WinEngineError io(std::string text) { return {Kind::Io, std::move(text)}; }

  // "failed to parse manifest: {}", "failed to parse checksums: {}",
  // "failed to parse MSIX manifest: {}", "Authenticode verification error: {}",
  // "capability probe error: {}", "install error: {}", "io error: {}".
  std::string display() const;

  friend bool operator==(const WinEngineError&, const WinEngineError&) = default;
};

// An Io error "{context}: {os_text}".
WinEngineError io_error_with_context(std::string_view context, std::string_view os_text);

}  // namespace tvq::win_engine
