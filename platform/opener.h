#pragma once
// Hands an address or a folder to the desktop: the default browser for a
// web address, the file manager for a folder. The target always travels as
// one argument (or one API parameter), never through a shell.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tvq::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // The failure is the system's refusal in its own words.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
};

// The desktop's own opener (xdg-open on Linux, the shell on Windows).
std::unique_ptr<Opener> system_opener();

// Opens every target by starting `program` with the target as its only
// argument. Test builds put a stand-in in place of the desktop's opener this
// way, so nothing they run reaches a real browser.
std::unique_ptr<Opener> program_opener(std::filesystem::path program);

}  // namespace tvq::platform
