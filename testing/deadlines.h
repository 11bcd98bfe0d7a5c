#pragma once
// Deadlines that tests hand to work they expect to finish. They only end a
// hang: two loaded cores can leave a process unscheduled for seconds, so a
// deadline a case could meet on a quiet machine only by luck is never what
// makes it pass. A case about a deadline firing makes the other side wait
// for `never_in_a_case` instead of racing it.

#include <chrono>

namespace tvq::testing {

inline constexpr std::chrono::seconds connect_safety_net{60};
inline constexpr std::chrono::seconds total_safety_net{180};
// Longer than any case runs; the loopback servers still stop at once.
inline constexpr std::chrono::minutes never_in_a_case{30};

}  // namespace tvq::testing
