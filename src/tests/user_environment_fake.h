#pragma once
// A user environment that records every write and fails on request.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/user_environment.h"

namespace tvq::test {

class FakeUserEnvironment final : public platform::UserEnvironment {
 public:
  struct Write {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const Write&) const = default;
  };

  std::expected<platform::VariableWrite, std::string> set_variable(std::string_view name,
                                                                   std::optional<std::string_view> value) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    writes_.push_back({std::string(name), value ? std::optional<std::string>(*value) : std::nullopt});
    return platform::VariableWrite{.persisted = true, .announced = announced_};
  }
  // Later writes report the running programs as not told.
  void miss_announcements() {
    std::lock_guard lock(mutex_);
    announced_ = false;
  }

  // Successful writes, in order.
  std::vector<Write> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Every later write fails with `text` until cleared with nothing.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Write> writes_;
  std::optional<std::string> failure_;
  bool announced_ = true;
};

inline FakeUserEnvironment::Write switch_off() { return {"CODEX_SPARKLE_ENABLED", "false"}; }
inline FakeUserEnvironment::Write switch_on() { return {"CODEX_SPARKLE_ENABLED", std::nullopt}; }

}  // namespace tvq::test
