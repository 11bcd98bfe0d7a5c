/*
 * Writes log data to one capped file, counting bytes in size_ rather than asking the file system
 * on each append. open must come first: append does nothing while file_ is null.
 */
#include "logging/log_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tvq::log {
namespace {

// Child processes (Codex, curl, Node) must not inherit the log file.
std::FILE* open_for_append(const std::filesystem::path& path) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"abN");
#else
  return std::fopen(path.c_str(), "abe");
#endif
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> LogFile::open() {
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  file_ = open_for_append(path_);
  if (file_ == nullptr) return std::string(std::strerror(errno));
  // Bytes left by earlier runs count toward the cap.
  const auto current = std::filesystem::file_size(path_, ec);
  size_ = ec ? 0 : current;
  return std::nullopt;
}

bool LogFile::reopen_empty() {
  if (file_ != nullptr) std::fclose(file_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  file_ = open_for_append(path_);
  size_ = 0;
  return file_ != nullptr;
}

void LogFile::append(std::string_view data) {
  if (file_ == nullptr) return;
  // With a cap of 100 and 90 bytes held, 10 more still fit but 11 restart the file. The size_ > 0
  // test lets data larger than the cap go into an empty file.
  if (size_ > 0 && size_ + data.size() > max_bytes_ && !reopen_empty()) return;
  const auto written = std::fwrite(data.data(), 1, data.size(), file_);
  std::fflush(file_);
  size_ += written;
}

}  // namespace tvq::log
