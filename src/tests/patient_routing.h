#pragma once
// The routing component's limits for a case that expects the component to
// answer and the service to come up: every deadline of the runs and of the
// start's wait is a safety net only. A loaded machine under Wine can spend
// more than the product's 10 s on one probe (a batch file and the program
// behind it) and more than its 30 s on a few status rounds. The command
// contexts of the tests (src/tests/command_world.h, the command driver)
// carry them too; the program keeps the product's.

#include "src/app/routing/quorix_service.h"
#include "testing/deadlines.h"

namespace tvq::test {

// One run of the component or one version probe with the same safety nets
// (a case that tests a deadline passes its own).
inline const app::routing::QuorixRunOptions patient_run{.deadline = testing::total_safety_net,
                                                        .probe_deadline = testing::total_safety_net};
inline constexpr std::chrono::nanoseconds patient_probe = testing::total_safety_net;

inline app::routing::ServiceOptions patient_service_options() {
  app::routing::ServiceOptions options;
  options.run = patient_run;
  options.wait.limit = testing::total_safety_net;
  return options;
}

}  // namespace tvq::test
