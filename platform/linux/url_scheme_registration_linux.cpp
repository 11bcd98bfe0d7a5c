/*
 * Makes this program the user's handler for a URL scheme. It writes a desktop entry that declares
 * the scheme, then names that entry as the default in mimeapps.list. Both files are replaced
 * through a temporary file, so a reader sees the old text or the new one, not a half-written file.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/linux/desktop_entry.h"
#include "platform/program_file.h"
#include "platform/url_scheme_registration.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

// A missing file gives empty text, from which with_default_application() builds a new list.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::expected<void, std::string> write_replacing(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // In the same folder as the target, so the rename stays within one file system.
  const fs::path temp = path.string() + fmt::format(".tmp-{}", getpid());
  {
    // The inner block closes the stream before the rename. The flush brings write errors out while
    // they can still be reported.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return std::unexpected(fmt::format("cannot write {}", temp.string()));
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("cannot replace {}", path.string()));
  }
  return {};
}

// Sets `key=value` in the [Default Applications] group, keeping every other
// line of the user's file as it was.
std::string with_default_application(const std::string& original, const std::string& key,
                                     const std::string& value) {
  std::istringstream in(original);
  std::string line;
  std::string out;
  bool in_group = false;
  bool seen_group = false;
  bool written = false;
  while (std::getline(in, line)) {
    const bool header = !line.empty() && line.front() == '[';
    // The group ends here without the key, so the line goes in before the next header; after it,
    // the key would belong to the wrong group.
    if (header && in_group && !written) {
      out += key + "=" + value + "\n";
      written = true;
    }
    if (header) {
      in_group = line == "[Default Applications]";
      seen_group = seen_group || in_group;
    } else if (in_group && line.rfind(key + "=", 0) == 0) {
      // The first match is replaced where it stands and later duplicates are dropped.
      if (!written) out += key + "=" + value + "\n";
      written = true;
      continue;
    }
    out += line + "\n";
  }
  if (!written) {
    // If the group was seen but the key not written, the file ended inside the group, so the line
    // can simply be appended. Empty text gets both header and line.
    if (!seen_group) out += "[Default Applications]\n";
    out += key + "=" + value + "\n";
  }
  return out;
}

}  // namespace

std::expected<fs::path, std::string> current_executable() {
  auto path = running_program_path();
  if (!path) return std::unexpected(std::string("cannot read /proc/self/exe"));
  return *path;
}

std::expected<void, std::string> register_url_scheme(const SchemeHandler& handler) {
  const fs::path applications = xdg::base_folder("XDG_DATA_HOME", ".local/share") / "applications";
  const fs::path config = xdg::base_folder("XDG_CONFIG_HOME", ".config");
  if (applications.empty() || config.empty()) {
    return std::unexpected(std::string("home folder is unknown"));
  }
  const std::string desktop_name = handler.app_id + ".desktop";
  // %u stands outside the quoted program path, where the desktop puts the URL; exec_argument()
  // would have doubled its percent sign.
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      handler.display_name, xdg::exec_argument(handler.executable.string()), handler.scheme);
  // The entry is written first, so the list does not name a file that could not be written. Scheme
  // "demo" and app id "app" then give "x-scheme-handler/demo=app.desktop".
  if (auto written = write_replacing(applications / desktop_name, entry); !written) return written;
  const fs::path mimeapps = config / "mimeapps.list";
  const auto updated = with_default_application(read_text(mimeapps),
                                                "x-scheme-handler/" + handler.scheme, desktop_name);
  return write_replacing(mimeapps, updated);
}

}  // namespace tvq::platform
