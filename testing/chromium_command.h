#pragma once
// The command line of Debian's headless chromium as the tests' DevTools
// peer: a fresh profile, the debugging port chosen by Chromium on
// 127.0.0.1 (it writes it to the profile's DevToolsActivePort), one page.
// Shared by testing/chromium_page.h and the stand-in Codex program.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tvq::testing {

inline std::vector<std::string> headless_chromium_command(const std::filesystem::path& program,
                                                          const std::filesystem::path& profile,
                                                          const std::string& page_url) {
  // Background fetches would leave the loopback the tests are confined to.
  return {program.string(),
          "--headless=new",
          "--no-sandbox",
          "--user-data-dir=" + profile.string(),
          "--remote-debugging-address=127.0.0.1",
          "--remote-debugging-port=0",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-gpu",
          "--no-proxy-server",
          page_url};
}

// Chromium keeps its single-instance socket in a folder of its own under the
// temporary folder (the profile holds only a link to it) and removes it only
// when it shuts down cleanly. Once it has ended, this removes what the link
// names, so a stopped or killed Chromium leaves nothing behind there.
inline void remove_chromium_socket_folder(const std::filesystem::path& profile) {
  std::error_code ec;
  const auto socket = std::filesystem::read_symlink(profile / "SingletonSocket", ec);
  if (ec) return;
  const auto folder = socket.parent_path();
  if (!folder.filename().string().starts_with("org.chromium.Chromium.")) return;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace tvq::testing
