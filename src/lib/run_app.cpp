#include "src/lib/run_app.h"

#include <cstdlib>

#include "logging/log.h"
#include "src/app/app_config.h"
#include "src/app/logging.h"

namespace tvq {

void run_app() {
  app::init_logging();
  // The window, the web view and the event loop are added on top of this
  // entry; until then the program only proves that it starts and logs.
  TVQ_INFO(app_config::shell_log_target, "{} v{} started without a window shell",
           app_config::product_name, app_config::version);
  std::exit(0);
}

}  // namespace tvq
