#pragma once
// The few process facts the sandbox needs, one file per platform: the
// environment as the operating system holds it, the process id, and whether
// a Windows test binary runs under Wine.

#include <optional>
#include <string>

namespace tvq::testing {

std::optional<std::string> process_env(const std::string& name);
// Sets the variable, or removes it when `value` is empty (nullopt). An empty
// string is a value.
void set_process_env(const std::string& name, const std::optional<std::string>& value);

unsigned long process_id();

// True while the process runs; a zombie (ended, not yet reaped) counts as
// ended.
bool process_alive(unsigned long pid);

// True for a Windows binary that runs under Wine; always false elsewhere.
bool running_under_wine();

}  // namespace tvq::testing

// Wine differs from Windows in a few places (README, "Windows build"). A test
// that asserts Windows behaviour there skips under Wine instead of expecting
// Wine's behaviour.
#define TVQ_SKIP_UNDER_WINE(why)                  \
  if (::tvq::testing::running_under_wine())       \
  GTEST_SKIP() << "Wine differs from Windows: " << (why)
