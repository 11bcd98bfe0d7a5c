// Every test binary runs inside one sandbox from its first line, so a test
// that forgets its own still cannot reach the real user's folders.
#include <gtest/gtest.h>

#include "testing/sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tvq::testing::Sandbox process_sandbox;
  return RUN_ALL_TESTS();
}
