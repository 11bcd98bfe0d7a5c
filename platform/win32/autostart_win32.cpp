// Start at login on Windows: a value of the user's Run key naming the
// program, HKCU\Software\Microsoft\Windows\CurrentVersion\Run\<name>. The
// user may switch such an entry off in the Task Manager without removing
// it; Explorer then marks it in StartupApproved\Run, which counts as off
// here and is cleared when the entry is turned on again. Per user: no
// elevation is ever needed.

#include <fmt/format.h>

#include "platform/autostart.h"
#include "platform/path_text.h"
#include "platform/win32/registry.h"

namespace tvq::platform {
namespace {

constexpr std::wstring_view run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::wstring_view approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Explorer's mark: an odd first byte is "disabled".
bool marked_disabled(const std::optional<std::string>& mark) {
  return mark && !mark->empty() && (static_cast<unsigned char>((*mark)[0]) & 1U) != 0;
}

class RunKeyAutostart final : public Autostart {
 public:
  explicit RunKeyAutostart(AutostartEntry entry) : entry_(std::move(entry)) {}

  std::expected<bool, std::string> is_enabled() override {
    auto key = win32::RegistryKey::open(run_key, KEY_QUERY_VALUE);
    if (!key) return std::unexpected(key.error());
    if (!*key) return false;
    auto command = (*key)->text(entry_.display_name);
    if (!command) return std::unexpected(command.error());
    if (!*command || (*command)->empty()) return false;
    auto approved = win32::RegistryKey::open(approved_key, KEY_QUERY_VALUE);
    if (!approved) return std::unexpected(approved.error());
    if (!*approved) return true;
    auto mark = (*approved)->bytes(entry_.display_name);
    // A mark of another type is Explorer's business, not a reason to fail.
    return !(mark && marked_disabled(*mark));
  }

  std::expected<void, std::string> set_enabled(bool enabled) override {
    return enabled ? turn_on() : turn_off();
  }

 private:
  std::expected<void, std::string> turn_on() {
    if (entry_.executable.empty()) return std::unexpected(std::string("the program's own file is unknown"));
    auto key = win32::RegistryKey::create(run_key);
    if (!key) return std::unexpected(key.error());
    // Quoted: a path with spaces would otherwise be read as a shorter one.
    const std::string command = fmt::format("\"{}\"", path_to_utf8(entry_.executable));
    if (auto current = key->text(entry_.display_name); !current || *current != command) {
      if (auto written = key->set_text(entry_.display_name, command); !written) return written;
    }
    auto approved = win32::RegistryKey::open(approved_key, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!approved) return std::unexpected(approved.error());
    if (*approved) {
      if (auto mark = (*approved)->bytes(entry_.display_name); mark && marked_disabled(*mark)) {
        return (*approved)->set_bytes(entry_.display_name, std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
      }
    }
    return {};
  }

  std::expected<void, std::string> turn_off() {
    auto key = win32::RegistryKey::open(run_key, KEY_SET_VALUE);
    if (!key) return std::unexpected(key.error());
    if (*key) {
      if (auto removed = (*key)->remove(entry_.display_name); !removed) return removed;
    }
    auto approved = win32::RegistryKey::open(approved_key, KEY_SET_VALUE);
    if (!approved) return std::unexpected(approved.error());
    if (*approved) return (*approved)->remove(entry_.display_name);
    return {};
  }

  AutostartEntry entry_;
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartEntry entry) {
  return std::make_unique<RunKeyAutostart>(std::move(entry));
}

}  // namespace tvq::platform
