/*
 * Stands in for the platform's window so that window code can be checked by the order and
 * arguments of its calls. Queries answer from public fields a test sets beforehand, and the
 * setters change none of those fields. Queries and setters alike go through `fail`, which records
 * the call and looks up a scripted error. The lookup hands out the same shared fake the test
 * holds, so the test can read `calls` afterwards.
 */
#pragma once
// A main window with scripted geometry; every call is written to `calls`.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/window_geometry.h"

namespace tvq::test {

class FakeGeometry : public platform::WindowGeometry {
 public:
  std::vector<std::string> calls;
  // Keys are recorded names without arguments: "set_size", not "set_size 400x640", and
  // "current_monitor" rather than the method's full name.
  std::map<std::string, std::string> failures;  // call name -> error text

  bool maximized = false;
  std::optional<double> scale = 1.0;  // none: unreadable
  // With the size below, the window is centred in the 1920x1040 work area: 760 + 200 = 960 and 200
  // + 320 = 520.
  platform::PhysicalPosition position{760, 200};
  platform::PhysicalSize size{400, 640};
  std::optional<platform::WorkArea> current_monitor = platform::WorkArea{{0, 0}, {1920, 1040}};
  // Empty by default: the query then succeeds and reports no monitor, while an error needs an
  // entry in `failures`.
  std::optional<platform::WorkArea> primary_monitor;

  std::expected<bool, std::string> is_maximized() override {
    if (auto f = fail("is_maximized")) return std::unexpected(*f);
    return maximized;
  }
  std::expected<void, std::string> unmaximize() override { return act("unmaximize"); }
  std::expected<double, std::string> scale_factor() override {
    if (auto f = fail("scale_factor")) return std::unexpected(*f);
    if (!scale) return std::unexpected(std::string("no scale"));
    return *scale;
  }
  std::expected<platform::PhysicalPosition, std::string> outer_position() override {
    if (auto f = fail("outer_position")) return std::unexpected(*f);
    return position;
  }
  std::expected<platform::PhysicalSize, std::string> outer_size() override {
    if (auto f = fail("outer_size")) return std::unexpected(*f);
    return size;
  }
  std::expected<std::optional<platform::WorkArea>, std::string> current_monitor_work_area()
      override {
    if (auto f = fail("current_monitor")) return std::unexpected(*f);
    return current_monitor;
  }
  std::expected<std::optional<platform::WorkArea>, std::string> primary_monitor_work_area()
      override {
    if (auto f = fail("primary_monitor")) return std::unexpected(*f);
    return primary_monitor;
  }
  std::expected<void, std::string> set_shadow(bool on) override {
    return act(fmt::format("set_shadow {}", on));
  }
  std::expected<void, std::string> set_resizable(bool resizable) override {
    return act(fmt::format("set_resizable {}", resizable));
  }
  std::expected<void, std::string> set_size(platform::LogicalSize s) override {
    return act(fmt::format("set_size {}x{}", s.width, s.height));
  }
  std::expected<void, std::string> set_min_size(std::optional<platform::LogicalSize> s) override {
    return act(s ? fmt::format("set_min_size {}x{}", s->width, s->height)
                 : std::string("set_min_size none"));
  }
  std::expected<void, std::string> set_position(platform::PhysicalPosition p) override {
    return act(fmt::format("set_position {},{}", p.x, p.y));
  }

 private:
  std::optional<std::string> fail(const std::string& name) {
    calls.push_back(name);
    const auto it = failures.find(name);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
  // `fail` needs the bare name to find its key, so the full text replaces that entry afterwards,
  // on the failing path too.
  std::expected<void, std::string> act(const std::string& call) {
    const auto name = call.substr(0, call.find(' '));
    if (auto f = fail(name)) {
      calls.back() = call;
      return std::unexpected(*f);
    }
    calls.back() = call;
    return {};
  }
};

class FakeGeometryLookup : public platform::WindowGeometryLookup {
 public:
  // A test may swap in a new fake to get an empty call list, or reset the pointer so that the
  // lookup returns null.
  std::shared_ptr<FakeGeometry> window = std::make_shared<FakeGeometry>();
  std::shared_ptr<platform::WindowGeometry> main_window_geometry() override { return window; }
};

}  // namespace tvq::test
