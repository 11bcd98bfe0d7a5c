#pragma once
// PEM text (RFC 7468) around DER bytes: the one place that decides what a
// key file may look like, so both crypto libraries accept the same texts.

#include <expected>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"

namespace tvq::common {

struct PemBlock {
  std::string label;
  SecretBytes der;
};

// Exactly one block with nothing but white space around it, no headers,
// a Base64 body split over lines of any length. The failure text names the
// rule that was broken, never the content.
std::expected<PemBlock, std::string> read_single_pem_block(std::string_view text);

// `der` under `label`, 64 characters a line, every line ended by a line feed.
std::string write_pem(std::string_view label, std::string_view der);

}  // namespace tvq::common
