// Test helper: the simulated Windows machine of the real-window tests. It
// keeps a simulated Windows host (src/tests/simulated_windows_host.h) in a
// fresh folder under TMPDIR and runs the loopback release mirror, then
// prints one JSON line, {"stateFolder", "caBundle", "releaseBase",
// "releaseMirror"}: what the program's settings file names. The user folders
// (HOME, LOCALAPPDATA, XDG_*, CODEX_HOME) are the ones it was started with,
// so the download folder and the settings it writes are the program's.
//
// Then one JSON request per line on standard input, one JSON answer line on
// standard output ({"ok": value} or {"err": text}); it ends with its input:
//   {"do":"publish","version":V}       the mirror's latest release: a Codex
//                                      test package of V that stays up when
//                                      started, deployed as MSIX or unpacked
//                                      as a portable copy; answers its
//                                      moniker and size
//   {"do":"history","versions":[V..]}  older releases in the mirror's
//                                      listing, newest first
//   {"do":"throttle","chunk":N,"ms":M} package bodies N bytes at a time
//   {"do":"unthrottle"}
//   {"do":"hold"[,"bytes":N]}          package transfers begun from now on
//                                      stop after their first N bytes
//                                      (16 KiB unless given) ...
//   {"do":"release"}                   ... until this
//   {"do":"requests"}                  every request: [{"path","range"}]
//   {"do":"place","folder":F,"version":V}
//                                      a portable Codex of V in F, not
//                                      managed, that stays up when started
//   {"do":"settings","windowsInstallMode":M}
//                                      the manager's settings with that mode
//   {"do":"close","folder":F}          ends every Codex started from F
//   {"do":"standIn","folder":F}        the stand-in Codex (Chromium) as the
//                                      portable Codex in F: {"port" (free, for
//                                      its DevTools), "codexState"}; the
//                                      program is started with TVQ_CODEX_STATE
//                                      set to that state folder
//   {"do":"stamp","port":P}            the skin stamp its first page reports
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/windows_process.h"
#include "logging/log.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/historical_mirror.h"
#include "src/tests/simulated_windows_host.h"
#include "codex-theme-engine/src/theme_daemon.h"
#include "src/tests/stand_in_install.h"
#include "testing/test_programs.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"
#include "testing/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::platform::path_from_utf8;
using tvq::platform::path_to_utf8;

// The folders the program under test sees; the simulated host's own sandbox
// would move them into its folder.
constexpr const char* user_folder_variables[] = {
    "HOME",           "USERPROFILE",    "APPDATA",         "LOCALAPPDATA",    "XDG_DATA_HOME",
    "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "CODEX_HOME"};

struct World {
  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  tvq::theme::testing::ClientPool client;
};

std::string text_of(const json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end() || !it->is_string()) throw std::invalid_argument(std::string("a text \"") + key + "\"");
  return it->get<std::string>();
}

json publish(World& world, const json& request) {
  const auto package = tvq::test::build_codex_release(text_of(request, "version"));
  world.mirror.publish(tvq::testing::MirrorRelease{
      .manifest = tvq::test::mirror_manifest(package).dump(),
      .checksums = package.checksum_line,
      .packages = {{"win-x64", package.bytes}},
  });
  // The MSIX route deploys from the download folder: the stand-in reads its
  // answer from the package there, which goes again so the program
  // downloads it.
  const auto cached = tvq::app::download_cache_path(tvq::app::release_feed_urls(world.mirror.base()).win_x64,
                                                    package.moniker + ".msix");
  if (!cached) throw std::runtime_error("no download folder");
  world.host.answer_conflict_probe(package.moniker, false);
  tvq::testing::write_file(*cached, package.bytes);
  world.host.answer_deployment(*cached, {});
  fs::remove(*cached);
  return {{"moniker", package.moniker}, {"size", package.bytes.size()}, {"sha256", package.sha256}};
}

json history(World& world, const json& request) {
  std::vector<tvq::test::HistoricalAsset> assets;
  for (const auto& version : request.at("versions")) {
    assets.push_back(tvq::test::historical_asset(world.mirror, tvq::test::build_codex_release(version.get<std::string>())));
  }
  tvq::test::publish_historical(world.mirror, assets);
  json listed = json::array();
  for (const auto& asset : assets) listed.push_back({{"tag", asset.tag}, {"name", asset.name}});
  return listed;
}

json requests(const World& world) {
  json out = json::array();
  for (const auto& seen : world.mirror.requests()) {
    out.push_back({{"path", seen.path}, {"range", seen.range ? json(*seen.range) : json(nullptr)}});
  }
  return out;
}

json place(World& world, const json& request) {
  const fs::path folder = path_from_utf8(text_of(request, "folder"));
  world.host.place_portable_codex(folder, text_of(request, "version"));
  tvq::testing::write_file(folder / "Codex.steps", "sleep\n60000\n");
  return nullptr;
}

json save_settings(World& world, const json& request) {
  auto settings = tvq::app::default_settings(world.host.state->host);
  settings.windows_install_mode = text_of(request, "windowsInstallMode");
  auto saved = tvq::app::save_settings(settings, tvq::app::manager_data_dir());
  if (!saved) throw std::runtime_error("settings not saved");
  return nullptr;
}

json stand_in(World& world, const json& request) {
  const fs::path folder = path_from_utf8(text_of(request, "folder"));
  world.host.place_portable_codex(folder, "26.715.0.0");
  fs::copy_file(tvq::testing::stand_in_codex_program(), folder / "Codex.exe", fs::copy_options::overwrite_existing);
  return {{"port", tvq::theme::testing::free_loopback_port()},
          {"codexState", path_to_utf8(world.host.root() / "codex-state")}};
}

json stamp(World& world, const json& request) {
  const auto port = request.at("port").get<std::uint16_t>();
  return tvq::test::first_page_answer(world.client, port, std::string(tvq::theme::STAMP_PROBE_SCRIPT));
}

json answer(World& world, const json& request) {
  const std::string what = text_of(request, "do");
  if (what == "standIn") return stand_in(world, request);
  if (what == "stamp") return stamp(world, request);
  if (what == "publish") return publish(world, request);
  if (what == "history") return history(world, request);
  if (what == "throttle") {
    world.mirror.throttle(request.at("chunk").get<std::size_t>(), std::chrono::milliseconds(request.at("ms").get<int>()));
    return nullptr;
  }
  if (what == "unthrottle") {
    world.mirror.unthrottle();
    return nullptr;
  }
  if (what == "hold") {
    world.mirror.hold(request.value("bytes", std::size_t{16 * 1024}));
    return nullptr;
  }
  if (what == "release") {
    world.mirror.release();
    return nullptr;
  }
  if (what == "requests") return requests(world);
  if (what == "place") return place(world, request);
  if (what == "settings") return save_settings(world, request);
  if (what == "close") {
    (void)tvq::win_engine::close_managed_install_processes(std::chrono::seconds(0),
                                                           path_from_utf8(text_of(request, "folder")));
    return nullptr;
  }
  throw std::invalid_argument("an unknown request: " + what);
}

void print(const json& line) {
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Standard output carries the answers only.
  tvq::log::Options log_options;
  log_options.to_stdout = false;
  log_options.sinks.push_back([](tvq::log::Level, std::string_view, std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  tvq::log::init(std::move(log_options));
  std::vector<std::pair<std::string, std::optional<std::string>>> user_folders;
  for (const char* name : user_folder_variables) user_folders.emplace_back(name, tvq::testing::process_env(name));
  World world;
  for (const auto& [name, value] : user_folders) world.host.sandbox.set_env(name, value);
  world.mirror.trust_in(world.host.sandbox);
  // Whatever the program downloads carries the publisher's signature.
  const auto cached = tvq::app::download_cache_path("any", "any.msix");
  if (!cached) {
    std::fprintf(stderr, "windows_world: no download folder\n");
    return 2;
  }
  world.host.sign_files_in(cached->parent_path());
  world.host.answer_portable_integration(true);
  world.host.answer_uninstall_entry_removal(true);
  world.host.answer_health();
  world.host.answer_removal(tvq::test::SimulatedWindowsHost::Removal::Removes);
  world.host.answer_dependency_precheck(std::vector<std::string>{});
  print({{"stateFolder", path_to_utf8(world.host.root())},
         {"caBundle", path_to_utf8(world.host.root() / "release-mirror-ca.pem")},
         {"releaseBase", world.mirror.base()},
         {"releaseMirror", world.mirror.authority()}});

  std::string line;
  while (std::getline(std::cin, line)) {
    const json request = json::parse(line, nullptr, false);
    try {
      if (request.is_discarded() || !request.is_object()) throw std::invalid_argument("a line must be a JSON object");
      print({{"ok", answer(world, request)}});
    } catch (const std::exception& failure) {
      print({{"err", failure.what()}});
    }
  }
  return 0;
}
