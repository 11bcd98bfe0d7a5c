#pragma once
// The routing component's downloads (index, package, Node checksum list and
// archive): https only, redirects included; the environment's proxy
// variables apply, the manager's own proxy setting does not; a declared
// length above the cap stops the download before any file exists.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::uint64_t component_download_cap = 536'870'912;

struct ComponentDownloadOptions {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{300'000};
  std::uint64_t cap = component_download_cap;
  // A test CA the loopback mirror is trusted by (test runs only).
  std::optional<std::filesystem::path> extra_ca_file;
};

// GET `address` into `destination` (created or truncated). Engine
// failures: "Quorix 组件地址无效：{}", "Quorix 组件仅允许通过 HTTPS 下载",
// "下载 Quorix 组件失败：{}", "Quorix 组件下载失败：HTTP 404 Not Found",
// "Quorix 组件大小异常，已停止下载", "保存 Quorix 组件失败：{}",
// "Quorix 组件大小校验失败" (the file is removed); internal:
// "初始化 Quorix 下载器失败：{}", "创建 Quorix 下载文件失败：{}".
std::expected<void, ManagerError> download_component(std::string_view address, const std::filesystem::path& destination,
                                                     std::optional<std::uint64_t> expected_size,
                                                     const ComponentDownloadOptions& options = {});

}  // namespace tvq::app::routing
