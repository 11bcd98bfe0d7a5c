#include "src/program/tests/win32/program_desktop.h"

#include <gtest/gtest.h>

#include "platform/main_loop.h"
#include "testing/win32/desktop.h"

namespace program_tests {
namespace {

bool ready = false;

class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    ready = tvq::testing::use_private_desktop(desktop_name) && tvq::platform::init_main_loop().has_value();
  }
};

// Registered before main runs, so it is set up before the first test.
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

bool desktop_ready() { return ready; }

}  // namespace program_tests
