#pragma once

namespace tvq {

// Puts the whole program together and runs it; ends only with the process.
[[noreturn]] void run_app();

}  // namespace tvq
