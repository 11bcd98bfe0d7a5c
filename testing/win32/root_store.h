#pragma once
// A test CA in the Wine prefix's Root store, which WinHTTP and the system's
// chain checks trust. The prefix is thrown away after the run; on a real
// Windows machine this refuses.

#include <expected>
#include <string>

namespace tvq::testing {

// Once per PEM text per process; the same answer for later calls.
std::expected<void, std::string> trust_in_wine_root_store(const std::string& pem);

}  // namespace tvq::testing
