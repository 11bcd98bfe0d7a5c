#pragma once
// An engine step's result as a test assertion: a failure names the engine's
// error, so a case that fails once on a loaded machine says why.

#include <gtest/gtest.h>

#include <expected>

#include "codex-win-engine/src/error.h"

namespace tvq::win_engine::testing {

inline ::testing::AssertionResult succeeded(const std::expected<void, WinEngineError>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().display();
}

}  // namespace tvq::win_engine::testing
