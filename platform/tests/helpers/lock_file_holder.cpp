// Test helper: "lock <path>" opens the lock file, tries its lock and says
// "acquired", "held" or "error <text>"; "wait" says "waiting". Either way it
// then waits until its input ends.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "platform/file_lock.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::optional<tvq::platform::LockFile> file;
  if (mode == "lock" && argc > 2) {
    auto opened = tvq::platform::LockFile::open(argv[2]);
    if (!opened) {
      std::cout << "error " << opened.error() << std::endl;
    } else {
      file.emplace(std::move(*opened));
      const auto attempt = file->try_lock();
      if (!attempt) {
        std::cout << "error " << attempt.error() << std::endl;
      } else {
        std::cout << (*attempt == tvq::platform::LockAttempt::Acquired ? "acquired" : "held")
                  << std::endl;
      }
    }
  } else if (mode == "wait") {
    std::cout << "waiting" << std::endl;
  } else {
    std::cerr << "usage: lock_file_holder lock <path> | wait\n";
    return 2;
  }
  while (std::getchar() != EOF) {
  }
  return 0;
}
