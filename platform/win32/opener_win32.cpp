#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <cstdint>

#include "platform/opener.h"
#include "platform/win32/utf16.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

// The shell's "open" verb; its result is an error code up to 32 and a
// success above.
std::expected<void, std::string> shell_open(const std::wstring& target) {
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const auto code = reinterpret_cast<std::intptr_t>(result);
  if (code > 32) return {};
  return std::unexpected(fmt::format("ShellExecuteW failed with code {}", static_cast<long long>(code)));
}

class ShellOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    auto wide = win32::to_utf16(url);
    if (!wide) return std::unexpected(wide.error());
    return shell_open(*wide);
  }
  std::expected<void, std::string> open_path(const fs::path& path) override { return shell_open(path.native()); }
};

// Starting another program in the shell's place is for the Linux test
// builds; here every target goes to the shell.
class NoProgramOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view) override { return refused(); }
  std::expected<void, std::string> open_path(const fs::path&) override { return refused(); }

 private:
  static std::expected<void, std::string> refused() {
    return std::unexpected(std::string("opening through another program is not available on Windows"));
  }
};

}  // namespace

std::unique_ptr<Opener> system_opener() { return std::make_unique<ShellOpener>(); }

std::unique_ptr<Opener> program_opener(fs::path) { return std::make_unique<NoProgramOpener>(); }

}  // namespace tvq::platform
