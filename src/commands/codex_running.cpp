#include "src/commands/codex_running.h"

#include <atomic>

namespace tvq::commands {
namespace {

// 0: no override, 1: false, 2: true.
std::atomic<int> test_answer{0};

}  // namespace

bool is_codex_running(const state::ManagerState&) { return test_answer.load() == 2; }

void set_codex_running_for_tests(std::optional<bool> running) {
  test_answer.store(running ? (*running ? 2 : 1) : 0);
}

}  // namespace tvq::commands
