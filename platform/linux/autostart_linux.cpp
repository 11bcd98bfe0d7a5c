// Start at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop. The entry counts as on while
// it exists and is not hidden; turning it off removes it.

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/autostart.h"
#include "platform/durable_files.h"
#include "platform/linux/desktop_entry.h"
#include "platform/path_text.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

// Blanks go from both ends, and a carriage return from the end as well: getline leaves one on each
// line of a file with CRLF endings, and the comparisons in hidden() would fail on it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Hidden=true in the [Desktop Entry] group: the user (or a desktop's
// settings panel) switched the entry off without deleting it.
bool hidden(const std::string& entry) {
  std::istringstream lines(entry);
  bool in_main_group = false;
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim_blanks(raw);
    if (line.starts_with('[')) {
      // Another header, such as "[Desktop Action New]", ends the main group, so a Hidden key below
      // it is passed over.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group || !line.starts_with("Hidden")) continue;
    // The key must end right after its six letters. "Hidden = true" leaves "= true" and then
    // "true", which matches; "HiddenX=true" leaves "X=true", which does not start with '='.
    const std::string_view rest = trim_blanks(line.substr(6));
    if (rest.starts_with('=') && trim_blanks(rest.substr(1)) == "true") return true;
  }
  return false;
}

// Keeps no on/off state of its own: both calls work out the entry's path anew and go to the file,
// so a change made by a settings panel shows at the next is_enabled().
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(AutostartEntry entry) : entry_(std::move(entry)) {}

  std::expected<bool, std::string> is_enabled() override {
    auto file = entry_file();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    const auto status = fs::status(*file, ec);
    // Tested before the error code, because a missing file can set that too, and a missing entry
    // means off, not failure.
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) return std::unexpected(fmt::format("cannot read {}: {}", path_to_utf8(*file), ec.message()));
    std::ifstream in(*file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves `in` failed. An empty one does not, and counts as on.
    if (!in) return std::unexpected(fmt::format("cannot read {}", path_to_utf8(*file)));
    return !hidden(text.str());
  }

  std::expected<void, std::string> set_enabled(bool enabled) override {
    auto file = entry_file();
    if (!file) return std::unexpected(file.error());
    return enabled ? write_entry(*file) : remove_entry(*file);
  }

 private:
  std::expected<fs::path, std::string> entry_file() const {
    const fs::path config = xdg::base_folder("XDG_CONFIG_HOME", ".config");
    // Joined to an empty base, the path would be relative and land in the working folder.
    if (config.empty()) return std::unexpected(std::string("home folder is unknown"));
    return config / "autostart" / (entry_.app_id + ".desktop");
  }

  std::expected<void, std::string> write_entry(const fs::path& file) const {
    if (entry_.executable.empty()) return std::unexpected(std::string("the program's own file is unknown"));
    const std::string text = fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
        entry_.display_name, xdg::exec_argument(path_to_utf8(entry_.executable)));
    const fs::path folder = file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_to_utf8(folder), ec.message()));
    // The new text is written beside the entry, so the replacement stays within one file system.
    // The process id keeps two running copies apart: "demo.desktop" and process 42 give
    // ".demo.desktop.tmp-42".
    const fs::path temp = folder / fmt::format(".{}.tmp-{}", file.filename().string(), ::getpid());
    if (auto failed = write_new_file(temp, text, FileAccess::Normal)) {
      (void)remove_file(temp);
      return std::unexpected(fmt::format("cannot write {}: {}", path_to_utf8(temp), failed.message()));
    }
    if (auto failed = replace_file(temp, file)) {
      (void)remove_file(temp);
      return std::unexpected(fmt::format("cannot replace {}: {}", path_to_utf8(file), failed.message()));
    }
    // The folder is flushed last, since the rename is a change to the folder and not to the file's
    // contents. On failure here the new entry is already in place.
    if (auto failed = sync_folder(folder)) {
      return std::unexpected(fmt::format("cannot flush {}: {}", path_to_utf8(folder), failed.message()));
    }
    return {};
  }

  static std::expected<void, std::string> remove_entry(const fs::path& file) {
    if (auto failed = remove_file(file)) {
      // An entry that is already gone is the wanted result, so turning off twice succeeds.
      if (failed == std::errc::no_such_file_or_directory) return {};
      return std::unexpected(fmt::format("cannot remove {}: {}", path_to_utf8(file), failed.message()));
    }
    if (auto failed = sync_folder(file.parent_path())) {
      return std::unexpected(fmt::format("cannot flush {}: {}", path_to_utf8(file.parent_path()), failed.message()));
    }
    return {};
  }

  AutostartEntry entry_;
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartEntry entry) {
  return std::make_unique<XdgAutostart>(std::move(entry));
}

}  // namespace tvq::platform
