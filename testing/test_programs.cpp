/*
 * Builds the path of a test program from its bare name and the folder fixed at build time by
 * TVQ_TEST_PROGRAM_DIR.
 */
#include "testing/test_programs.h"

#include <string>

namespace tvq::testing {

std::filesystem::path test_program(std::string_view name) {
  std::string file(name);
#ifdef _WIN32
  file += ".exe";
#endif
  return std::filesystem::path(TVQ_TEST_PROGRAM_DIR) / file;
}

}  // namespace tvq::testing
