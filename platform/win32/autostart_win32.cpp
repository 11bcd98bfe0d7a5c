// Start at login on Windows belongs in the user's Run key of the registry,
// which this build cannot reach yet; both directions say so instead of
// pretending.

#include "platform/autostart.h"

namespace tvq::platform {
namespace {

class UnavailableAutostart final : public Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override { return std::unexpected(text()); }
  std::expected<void, std::string> set_enabled(bool) override { return std::unexpected(text()); }

 private:
  static std::string text() { return "start at login is not available on Windows yet"; }
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartEntry) { return std::make_unique<UnavailableAutostart>(); }

}  // namespace tvq::platform
