#include "src/program/asset_scheme.h"

namespace tvq {

platform::gtk::SchemeResponse serve_app_scheme(std::string_view path) {
  platform::gtk::SchemeResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  response.body = "not found: " + std::string(path);
  return response;
}

}  // namespace tvq
