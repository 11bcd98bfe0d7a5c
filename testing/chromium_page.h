#pragma once
// Debian's `chromium`, headless, as the DevTools peer of the skin runtime's
// tests: a fresh profile per instance, the debugging port chosen by Chromium
// on 127.0.0.1, and everything it started ended with it. POSIX only
// (testing/posix).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tvq::testing {

class HeadlessChromium {
 public:
  // Why no Chromium can be started here, or nothing when one can.
  static std::optional<std::string> missing_reason();

  // Starts it on `page_url` with a new profile folder inside `work_folder`
  // and waits (at most `wait_seconds`) until it has written its port.
  // Throws std::runtime_error when it does not come up.
  HeadlessChromium(const std::string& page_url, const std::filesystem::path& work_folder, int wait_seconds = 60);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  std::uint16_t port() const { return port_; }
  // Ends it and every process in its group, and waits for them.
  void stop();

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path profile_;
};

}  // namespace tvq::testing
