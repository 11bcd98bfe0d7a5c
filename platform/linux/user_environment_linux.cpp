#include "platform/user_environment.h"

namespace tvq::platform {
namespace {

// Desktop sessions here have no per-user variable store that running
// programs re-read, so there is nothing to write.
class NoUserEnvironment final : public UserEnvironment {
 public:
  std::expected<VariableWrite, std::string> set_variable(std::string_view, std::optional<std::string_view>) override {
    return VariableWrite{.persisted = false, .announced = true};
  }
};

}  // namespace

std::shared_ptr<UserEnvironment> system_user_environment() {
  static const auto environment = std::make_shared<NoUserEnvironment>();
  return environment;
}

}  // namespace tvq::platform
