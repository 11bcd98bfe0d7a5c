#pragma once
// The one error type of the macOS engine. Its display text is a fixed
// prefix and the error's own text; the manager's error classification reads
// these prefixes, so they are part of the contract.

#include <cstdint>
#include <string>

namespace tvq::mac_engine {

struct MacEngineError {
  enum class Kind : std::uint8_t { AppcastParse, NoUsableItems, Signature, DeltaApply, Io };
  Kind kind = Kind::Io;
  std::string text;  // empty for NoUsableItems

  static MacEngineError appcast_parse(std::string text) { return {Kind::AppcastParse, std::move(text)}; }
  static MacEngineError no_usable_items() { return {Kind::NoUsableItems, {}}; }
  static MacEngineError signature(std::string text) { return {Kind::Signature, std::move(text)}; }
  static MacEngineError delta_apply(std::string text) { return {Kind::DeltaApply, std::move(text)}; }
  static MacEngineError io(std::string text) { return {Kind::Io, std::move(text)}; }

  // "failed to parse appcast: {}", "appcast contained no usable items",
  // "signature verification error: {}", "delta apply error: {}",
  // "io error: {}".
  std::string display() const;

  friend bool operator==(const MacEngineError&, const MacEngineError&) = default;
};

}  // namespace tvq::mac_engine
