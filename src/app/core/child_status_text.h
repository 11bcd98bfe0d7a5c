#pragma once
// How a failed child's end reads in a user's error text: "exit code: 22";
// Windows status codes with the high bit set in hexadecimal
// ("exit code: 0xc0000005"); a POSIX signal as "signal: 9".

#include <string>

#include "codex-win-engine/src/process.h"

namespace tvq::app {

std::string child_status_text(const win_engine::ChildOutput& output);

}  // namespace tvq::app
