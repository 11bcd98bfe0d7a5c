#pragma once
// Whether Windows accepts a package's Authenticode signature and whether the
// signer is Codex's publisher certificate. Windows itself judges the
// signature (Get-AuthenticodeSignature); this module only reads its answer
// and compares the signer. Log target codex_win_engine::authenticode.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "codex-win-engine/src/error.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

std::string authenticode_script(const std::filesystem::path& package);

// "valid" in any ASCII case, exactly: the status is never trimmed.
bool authenticode_status_trusted(std::string_view status);

// The trimmed, lower-cased subject is `expected_subject`, and the issuer has
// a part starting "cn=microsoft marketplace ca" and a part
// "o=microsoft corporation", in any order and case.
bool authenticode_signer_is_publisher(std::string_view subject, std::string_view issuer,
                                      std::string_view expected_subject);

// The signature facts as Windows reports them, with both verdicts; an error
// only when the facts could not be had. A bad signature is a report.
std::expected<records::AuthenticodeReport, WinEngineError> verify_authenticode(const std::filesystem::path& package);

}  // namespace tvq::win_engine
