#pragma once
// The log file: appended to, and deleted and begun anew when a write would
// take it past its size cap, so there is never a second file beside it.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::log {

class LogFile {
 public:
  LogFile(std::filesystem::path path, std::uint64_t max_bytes);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens (creating the folder) and reads the current size.
  std::optional<std::string> open();
  // Appends `data` (one or more whole lines).
  void append(std::string_view data);
  std::uint64_t size() const { return size_; }

 private:
  bool reopen_empty();

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::uint64_t size_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace tvq::log
