/*
 * Decides whether a page's call may run. A command is first sorted into framework operation or
 * not; the rest pass at once, while a framework operation needs a grant that matches its name, the
 * page's context and the window label together. Nothing is stored between calls.
 */
#include "src/app/shell/access_table.h"

#include <algorithm>

#include <fmt/format.h>

#include "src/app/shell/app_config.h"

namespace tvq::access {

bool is_framework_operation(std::string_view command) {
  // The first dot splits the name: "window.close" gives the module "window". With nothing after
  // the dot, as in "window.", it is no operation.
  const std::size_t dot = command.find('.');
  if (dot == std::string_view::npos || dot + 1 == command.size()) return false;
  const std::string_view module = command.substr(0, dot);
  return std::find(framework_modules.begin(), framework_modules.end(), module) !=
         framework_modules.end();
}

bool is_local_page(std::string_view page_url) {
  const std::string_view origin = app_config::app_origin;
  if (!page_url.starts_with(origin)) return false;
  // "tessarin://localhost.example/" or "tessarin://localhost:8080/" is another origin.
  const std::string_view rest = page_url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<void, std::string> check(const Request& request) {
  if (!is_framework_operation(request.command)) return {};
  // As the grants all name Local, a remote page is refused every framework operation.
  const Context context = is_local_page(request.page_url) ? Context::Local : Context::Remote;
  for (const Grant& grant : grants) {
    if (grant.operation == request.command && grant.context == context &&
        grant.window == request.window_label) {
      return {};
    }
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", request.command));
}

bool developer_tools_enabled(bool debug_build) {
  const app_config::WindowConfig* window = app_config::find_window(main_window);
  // A label without a configuration counts as not opting in, so a release build then answers
  // false.
  return debug_build || (window != nullptr && window->devtools_in_release);
}

bool is_debug_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

}  // namespace tvq::access
