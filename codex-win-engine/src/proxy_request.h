#pragma once
// The localisation proxy's two tests of a request head: does the client ask
// for the PAC file, or for a tunnel to the one host the proxy serves? Pure
// predicates over the head's bytes (read up to the blank line); the whole
// head must be UTF-8 and only its first line is examined.

#include <string_view>

namespace tvq::win_engine {

// "GET /proxy.pac " at the very start of the first line, byte for byte.
bool is_pac_request(std::string_view head);

// First line split at runs of Unicode white space: "CONNECT", then exactly
// `allowed_target` (the tunnelled host's name and ":443"), then "HTTP/1.1".
bool is_allowed_connect_request(std::string_view head, std::string_view allowed_target);

}  // namespace tvq::win_engine
