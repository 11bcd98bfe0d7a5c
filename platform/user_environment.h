#pragma once
// The user's persistent environment: what programs started later from the
// desktop inherit. Only Windows keeps one that the manager writes; elsewhere
// a setting reaches Codex only through the environment the manager gives the
// processes it starts itself.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::platform {

struct VariableWrite {
  // Something persistent was written; false where the system keeps no such
  // place.
  bool persisted = false;
  // Running programs were told of the change (or there was nobody to tell).
  // A program that missed it still sees the value after the next sign-in.
  bool announced = true;
  bool operator==(const VariableWrite&) const = default;
};

class UserEnvironment {
 public:
  virtual ~UserEnvironment() = default;
  // Sets the user variable (removes it when `value` is absent) and tells the
  // running programs that the environment changed. The error is the system's
  // text; a failed announcement is not an error.
  virtual std::expected<VariableWrite, std::string> set_variable(std::string_view name,
                                                                 std::optional<std::string_view> value) = 0;
};

// This system's; shared, lives as long as its last holder.
std::shared_ptr<UserEnvironment> system_user_environment();

}  // namespace tvq::platform
