#pragma once
// The stand-in Codex (Chromium behind Codex's command line) as Codex.exe of
// an install on a simulated Windows host, and a look into its first page.
// Linux only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/tests/stand_in_codex.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/test_programs.h"

namespace tvq::test {

// The page global over an in-page map (`window.__tvqStore`), as Codex's own
// settings would be; the stand-in's pages have none of their own.
inline constexpr std::string_view install_settings_global = R"((() => {
  const store = new Map([['appearanceTheme', 'light']]);
  window.__tvqStore = store;
  window.__tvqThemeSettingsV1 = {
    read: async (entry) => store.get(entry.key),
    write: async (entry, value) => { store.set(entry.key, value); },
    adapter: '26.715',
    url: 'app://codex/assets/setting-storage.js',
  };
  return true;
})())";

// Places it at the default install root; a free port for its DevTools.
inline std::uint16_t place_stand_in_install(SimulatedWindowsHost& host) {
  const std::filesystem::path root = host.default_install_root();
  host.place_portable_codex(root, "26.715.0.0");
  std::filesystem::copy_file(tvq::testing::stand_in_codex_program(), root / "Codex.exe",
                             std::filesystem::copy_options::overwrite_existing);
  host.sandbox.set_env("TVQ_CODEX_STATE", platform::path_to_utf8(host.root() / "codex-state"));
  return theme::testing::free_loopback_port();
}

// The first listed page's answer to `script`, or {"error": why}.
inline nlohmann::json first_page_answer(theme::testing::ClientPool& client, std::uint16_t port,
                                        const std::string& script) {
  const auto listed = client.run(theme::http_get_with_timeout(port, "/json/list", std::chrono::seconds(20)));
  if (!listed) return nlohmann::json{{"error", listed.error().display()}};
  const auto targets = records::read_target_list_text(*listed);
  if (!targets || targets->empty()) return nlohmann::json{{"error", "no page"}};
  auto session = client.run(theme::CdpSession::connect(targets->front(), port));
  if (!session) return nlohmann::json{{"error", session.error().display()}};
  return client.run(theme::testing::evaluate_in(std::move(*session), script));
}

}  // namespace tvq::test
