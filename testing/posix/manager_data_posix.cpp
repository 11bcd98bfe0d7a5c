/*
 * Places the manager's data in a fixed folder under data_home().
 */
#include "testing/sandbox.h"

namespace tvq::testing {

std::filesystem::path Sandbox::manager_data() const { return data_home() / "tessarin"; }

}  // namespace tvq::testing
