#pragma once
// What of an address may reach a log line or the diagnostics: its scheme,
// its host and a port other than the scheme's default. Paths, queries and
// credentials never do.

#include <string>
#include <string_view>

namespace tvq::app {

inline constexpr std::string_view invalid_url_marker = "<invalid-url>";

// "{scheme}://{host}" with ":{port}" when the text names a port other than
// the scheme's default; "<invalid-url>" when it does not parse or has no
// host.
std::string redact_url(std::string_view url);

}  // namespace tvq::app
