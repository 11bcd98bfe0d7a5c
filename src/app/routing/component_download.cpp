/*
 * Downloads one file over HTTPS to a given path and turns each kind of failure into the text the
 * user sees. The address is checked first, then the HTTP client feeds the body piece by piece to a
 * sink that opens the destination on the first piece. Afterwards the file is closed and its size
 * compared with the expected one, if given. The sink and the function share one DownloadFile,
 * which remembers whether it was ever opened and why opening failed.
 */
#include "src/app/routing/component_download.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/url_parse.h"
#include "net/http_client.h"
#include "platform/path_text.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

namespace {

ManagerError download_engine(std::string text) { return ManagerError::engine(std::move(text)); }

// The destination opens at the first byte of the body, so a refusal on the
// announced length leaves no file; a body that never comes still gets its
// empty file.
class DownloadFile {
 public:
  explicit DownloadFile(fs::path path) : path_(std::move(path)) {}
  ~DownloadFile() { close(); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  std::expected<void, std::string> open() {
    if (file_.is_open()) return {};
    // Cleared so that an old error from some other call is not reported as the reason.
    errno = 0;
    file_.open(path_, std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    opened_ = true;
    return {};
  }
  bool write(std::string_view bytes) {
    return static_cast<bool>(file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  }
  // Returns true when there is nothing to close, so it can be called again, as the destructor
  // does. False means the last flush or the close failed.
  bool close() {
    if (!file_.is_open()) return true;
    file_.close();
    return !file_.fail();
  }
  // Stays true after close(), unlike is_open(), so a finished download is not opened again and
  // truncated.
  bool opened() const { return opened_; }
  // The sink can return no more than true or false, so the reason for a failed open is kept here
  // until the download call is back.
  std::string open_failure;

 private:
  fs::path path_;
  std::ofstream file_;
  bool opened_ = false;
};

void remove_download(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::expected<void, ManagerError> download_component(std::string_view address, const fs::path& destination,
                                                     std::optional<std::uint64_t> expected_size,
                                                     const ComponentDownloadOptions& options) {
  auto url = common::parse_url_with_reason(address);
  if (!url) return std::unexpected(download_engine(fmt::format("Quorix 组件地址无效：{}", url.error())));
  if (url->scheme != "https") return std::unexpected(download_engine("Quorix 组件仅允许通过 HTTPS 下载"));

  net::DownloadOptions download;
  download.request.proxy = net::Proxy::system();
  download.request.connect_timeout = options.connect_timeout;
  download.request.total_timeout = options.total_timeout;
  download.request.https_only = true;
  download.request.extra_ca_file = options.extra_ca_file;
  download.max_file_bytes = options.cap;

  DownloadFile file(destination);
  const auto sink = [&file](std::string_view bytes) {
    if (!file.opened()) {
      if (auto opened = file.open(); !opened) {
        file.open_failure = opened.error();
        return false;
      }
    }
    return file.write(bytes);
  };
  auto result = net::download_to_sink(address, sink, download);
  // Looked at before the result, so that a file that could not be created gets its own text
  // whatever error the aborted download reports.
  if (!file.open_failure.empty()) {
    return std::unexpected(ManagerError::internal(fmt::format("创建 Quorix 下载文件失败：{}", file.open_failure)));
  }
  if (!result) {
    const net::HttpError& error = result.error();
    switch (error.kind) {
      case net::HttpError::Kind::Setup:
        return std::unexpected(ManagerError::internal(fmt::format("初始化 Quorix 下载器失败：{}", error.text)));
      case net::HttpError::Kind::Status: {
        const auto phrase = net::reason_phrase(error.status);
        return std::unexpected(
            download_engine(phrase.empty() ? fmt::format("Quorix 组件下载失败：HTTP {}", error.status)
                                           : fmt::format("Quorix 组件下载失败：HTTP {} {}", error.status, phrase)));
      }
      case net::HttpError::Kind::TooLarge:
        if (error.announced) return std::unexpected(download_engine("Quorix 组件大小异常，已停止下载"));
        // Part of the body may already be on disk here. The file is closed before it is removed
        // because Windows generally refuses to delete an open one.
        file.close();
        remove_download(destination);
        return std::unexpected(download_engine("Quorix 组件大小校验失败"));
      case net::HttpError::Kind::File:
        return std::unexpected(download_engine(fmt::format("保存 Quorix 组件失败：{}", error.text)));
      case net::HttpError::Kind::Network:
      case net::HttpError::Kind::Timeout:
      case net::HttpError::Kind::Cancelled:
        return std::unexpected(download_engine(fmt::format("下载 Quorix 组件失败：{}", error.text)));
    }
  }
  // Reached when the download succeeded without a single call to the sink; the caller still finds
  // a file, with zero bytes.
  if (!file.opened()) {
    if (auto opened = file.open(); !opened) {
      return std::unexpected(ManagerError::internal(fmt::format("创建 Quorix 下载文件失败：{}", opened.error())));
    }
  }
  // Closed before the size check, so a failed flush is reported as a save error and the file is no
  // longer open if it has to be removed below.
  if (!file.close()) return std::unexpected(download_engine(fmt::format("保存 Quorix 组件失败：{}", "close failed")));
  // With 1000 bytes expected and 998 received, the file is deleted and the download fails. Without
  // an expected size, options.cap is the size limit that remains.
  if (expected_size && result->bytes != *expected_size) {
    remove_download(destination);
    return std::unexpected(download_engine("Quorix 组件大小校验失败"));
  }
  return {};
}

}  // namespace tvq::app::routing
