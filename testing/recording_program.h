#pragma once
// A stand-in for a program the code under test starts (an opener, a
// launcher): a shell script that appends its arguments to a record file and
// exits with status 4 when its first argument contains "refuse". POSIX only.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/sandbox.h"

namespace tvq::testing {

struct RecordingProgram {
  std::filesystem::path program;
  std::filesystem::path record;

  // One entry per start: its arguments joined by "|".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(record));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
};

inline RecordingProgram write_recording_program(const std::filesystem::path& folder) {
  RecordingProgram made{folder / "stand-in opener", folder / "stand-in-calls.txt"};
  std::string record_quoted = "'";
  for (const char c : made.record.string()) {
    if (c == '\'') record_quoted += "'\\''";
    else record_quoted += c;
  }
  record_quoted += "'";
  write_file(made.program,
             "#!/bin/sh\n"
             "IFS='|'\n"
             "printf '%s\\n' \"$*\" >> " + record_quoted + "\n"
             "case \"$1\" in *refuse*) exit 4;; esac\n"
             "exit 0\n");
  std::filesystem::permissions(made.program, std::filesystem::perms::owner_all);
  return made;
}

}  // namespace tvq::testing
