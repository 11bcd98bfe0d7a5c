#include <fmt/format.h>

#include "common/url_parse.h"
#include "src/app/routing/component_download.h"

namespace tvq::app::routing {

// The Windows build has no HTTP client of ours yet: the address is judged
// as ever, then the downloader cannot be made, so every install falls
// through to a Node already on the machine.
std::expected<void, ManagerError> download_component(std::string_view address, const std::filesystem::path&,
                                                     std::optional<std::uint64_t>, const ComponentDownloadOptions&) {
  auto url = common::parse_url_with_reason(address);
  if (!url) return std::unexpected(ManagerError::engine(fmt::format("Quorix 组件地址无效：{}", url.error())));
  if (url->scheme != "https") return std::unexpected(ManagerError::engine("Quorix 组件仅允许通过 HTTPS 下载"));
  return std::unexpected(ManagerError::internal("初始化 Quorix 下载器失败：downloads are not available in this build"));
}

}  // namespace tvq::app::routing
