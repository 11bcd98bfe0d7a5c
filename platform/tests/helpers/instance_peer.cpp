// Test helper: a later start of a program whose single-instance channel is
// `app id` (its first argument). It offers its own command line and working
// folder, as the program does, and exits with 0 when the running instance
// took them, 3 when it became the primary instead, 4 when the running
// instance did not take them and 2 when there was no channel at all.
#include <cstdio>
#include <string>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto role = tvq::platform::acquire_single_instance(argv[1], tvq::platform::current_instance_message(),
                                                           [](tvq::platform::InstanceMessage) {});
  if (!role) {
    std::fprintf(stderr, "%s\n", role.error().c_str());
    return 2;
  }
  if (role->hand_over_error) {
    std::fprintf(stderr, "%s\n", role->hand_over_error->c_str());
    return 4;
  }
  return role->is_primary() ? 3 : 0;
}
