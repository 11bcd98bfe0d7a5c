#include <cstdio>

#include "testing/programs/curl_transfer.h"

namespace tvq::testing::programs {

// Linux tests run Debian's curl itself.
int curl_transfer(const std::vector<std::string>&) {
  std::fputs("curl: the stand-in's transfer mode needs WinHTTP\n", stderr);
  return 2;
}

}  // namespace tvq::testing::programs
