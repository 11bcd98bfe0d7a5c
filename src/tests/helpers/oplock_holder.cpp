// Test helper: a second manager instance. Begins a detached update on the
// lock file named by its argument, says "token <token>" or "error <text>"
// and "pid <decimal>", then waits until its input ends.
#include <cstdio>
#include <iostream>

#include "logging/log.h"
#include "src/app/core/oplock.h"
#include "platform/process_info.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: oplock_holder <lock file>\n";
    return 2;
  }
  tvq::log::Options quiet;
  quiet.to_stdout = false;  // standard output carries the answers
  tvq::log::init(std::move(quiet));
  tvq::app::OperationLock lock(argv[1]);
  const auto token = lock.begin(tvq::app::OperationKind::Update, true);
  if (token) {
    std::cout << "token " << *token << std::endl;
  } else {
    std::cout << "error " << token.error().display() << std::endl;
  }
  std::cout << "pid " << tvq::platform::current_process_id() << std::endl;
  while (std::getchar() != EOF) {
  }
  return 0;
}
