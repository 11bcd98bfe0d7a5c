/*
 * Finds the embedded asset for a requested path and carries its status, content type, headers and
 * body over into the response type the web view takes.
 */
#include "src/program/asset_scheme.h"

#include "src/app/shell/asset_set.h"
#include "src/app/shell/assets.h"

namespace tvq {

platform::WebResponse serve_app_scheme(std::string_view path) {
  auto asset = assets::serve_asset(assets::embedded_assets(), path);
  platform::WebResponse response;
  response.status = asset.status;
  response.content_type = std::move(asset.content_type);
  for (auto& header : asset.headers) {
    response.headers.emplace_back(std::move(header.name), std::move(header.value));
  }
  response.body = std::move(asset.body);
  return response;
}

}  // namespace tvq
