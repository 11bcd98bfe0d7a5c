#pragma once
// The command line of Debian's headless chromium as the tests' DevTools
// peer: a fresh profile, the debugging port chosen by Chromium on
// 127.0.0.1 (it writes it to the profile's DevToolsActivePort), one page.
// Shared by testing/chromium_page.h and the stand-in Codex program.

#include <filesystem>
#include <string>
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

}  // namespace tvq::testing
