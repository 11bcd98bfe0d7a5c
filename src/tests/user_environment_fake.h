#pragma once
// User environments for tests: one that records every write and fails on
// request, and one kept in a file that a second process (the command
// driver) shares.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/user_environment.h"
#include "testing/sandbox.h"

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

// The user's persistent environment as a JSON object in a file; a file
// "<file>.fail" beside it makes every write fail with its text.
class FileUserEnvironment final : public platform::UserEnvironment {
 public:
  explicit FileUserEnvironment(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<platform::VariableWrite, std::string> set_variable(std::string_view name,
                                                                   std::optional<std::string_view> value) override {
    std::lock_guard lock(mutex_);
    if (std::filesystem::exists(failure_file())) return std::unexpected(testing::read_file(failure_file()));
    nlohmann::json variables = read();
    if (value) {
      variables[std::string(name)] = std::string(*value);
    } else {
      variables.erase(std::string(name));
    }
    testing::write_file(file_, variables.dump());
    return platform::VariableWrite{.persisted = true, .announced = true};
  }

  std::optional<std::string> value(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json variables = read();
    if (!variables.contains(std::string(name))) return std::nullopt;
    return variables[std::string(name)].get<std::string>();
  }
  bool written() const { return std::filesystem::exists(file_); }
  void fail_with(const std::string& text) const { testing::write_file(failure_file(), text); }
  void stop_failing() const { std::filesystem::remove(failure_file()); }

 private:
  std::filesystem::path failure_file() const { return std::filesystem::path(file_).concat(".fail"); }
  nlohmann::json read() const {
    if (!std::filesystem::exists(file_)) return nlohmann::json::object();
    return nlohmann::json::parse(testing::read_file(file_));
  }

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

inline FakeUserEnvironment::Write switch_off() { return {"CODEX_SPARKLE_ENABLED", "false"}; }
inline FakeUserEnvironment::Write switch_on() { return {"CODEX_SPARKLE_ENABLED", std::nullopt}; }

}  // namespace tvq::test
