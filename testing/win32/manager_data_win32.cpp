/*
 * Places the sandbox's manager data below its roaming application data folder on Windows.
 */
#include "testing/sandbox.h"

namespace tvq::testing {

std::filesystem::path Sandbox::manager_data() const {
  return roaming_app_data() / "ZORV" / "Tessarin" / "data";
}

}  // namespace tvq::testing
