/*
 * Words a child's end by what it left behind: without an exit code the signal is named, otherwise
 * the code.
 */
#include "src/app/core/child_status_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace tvq::app {

std::string child_status_text(const win_engine::ChildOutput& output) {
  if (!output.exit_code) return fmt::format("signal: {}", output.signal.value_or(0));
  // Unsigned, so that a code held as -1073741819 prints as 0xc0000005.
  const auto code = static_cast<std::uint32_t>(*output.exit_code);
  if ((code & 0x80000000u) != 0) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

}  // namespace tvq::app
