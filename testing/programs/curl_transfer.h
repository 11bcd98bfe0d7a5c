#pragma once
// The stand-in curl's transfer mode: the engine's curl argument vectors
// carried out over the system's own HTTP stack (WinHTTP), with curl's exit
// codes and messages, for Windows builds run where no curl.exe exists (Wine).

#include <string>
#include <vector>

namespace tvq::testing::programs {

// Runs one transfer; curl's exit code. Knows exactly the options the engine
// passes; any other is refused as curl refuses an unknown one (exit 2).
int curl_transfer(const std::vector<std::string>& args);

}  // namespace tvq::testing::programs
