#pragma once
// Stand-ins for the opener and start at login: they record what they were
// asked and refuse when told to.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/opener.h"

namespace tvq::test {

class FakeOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    return record("url " + std::string(url));
  }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return record("path " + path.string());
  }
  // "url …" / "path …" in call order.
  std::vector<std::string> opened;
  std::optional<std::string> refusal;

 private:
  std::expected<void, std::string> record(std::string entry) {
    opened.push_back(std::move(entry));
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
};

class FakeAutostart final : public platform::Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override {
    if (failure) return std::unexpected(*failure);
    return enabled;
  }
  std::expected<void, std::string> set_enabled(bool on) override {
    if (failure) return std::unexpected(*failure);
    enabled = on;
    return {};
  }
  bool enabled = false;
  std::optional<std::string> failure;
};

}  // namespace tvq::test
