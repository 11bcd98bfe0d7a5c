// mac_uninstall in process on a simulated Mac: it downloads nothing, so the
// saved proxy is never read, and an install the manager does not own is
// refused with no after-step reported as done.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/settings_store.h"
#include "src/tests/command_world.h"
#include "src/tests/mac_command_world.h"

namespace mac_uninstall_command_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::MacCommandWorld;
using tvq::test::ok_value;

// Arms an uninstall token and spends it in a confirmed call. The body comes back under "ok" or
// "err", or as the plain string "silent" when there is no answer, so a test checks for the key
// before reading inside it.
json uninstall(MacCommandWorld& w, bool keep_codex_home) {
  const json token = ok_value(w.call("arm_destructive", {{"kind", "uninstall"}}));
  const auto outcome = w.call("mac_uninstall", {{"confirm", true}, {"token", token}, {"keepCodexHome", keep_codex_home}});
  return outcome.answer ? json{{outcome.answer->ok ? "ok" : "err", json::parse(outcome.answer->json)}}
                        : json("silent");
}

}  // namespace

TEST(MacUninstallCommand, RemovesTheManagedAppWhateverProxyIsSaved) {
  MacCommandWorld w;
  const fs::path bundle = w.host.place_codex(w.host.applications() / "Codex.app");
  // The record is what makes this install the manager's own; without it the command refuses, as
  // the next test shows.
  w.record(w.system_codex(), 42);
  auto settings = tvq::app::default_settings(w.world.manager.host);
  settings.proxy_mode = tvq::records::ProxyMode::Custom;
  // The space in the host makes this no usable URL, so an uninstall that tried to set up the saved
  // proxy would fail here.
  settings.custom_proxy_url = "http://proxy .corp";
  ASSERT_TRUE(tvq::app::save_settings(settings).has_value());

  const json removed = uninstall(w, true);
  ASSERT_TRUE(removed.contains("ok")) << removed;
  EXPECT_EQ(removed["ok"]["removed"], true);
  EXPECT_EQ(removed["ok"]["outcome"]["primaryOk"], true);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(w.records().empty());
}

// The bundle is placed but not recorded, which is what makes it external.
TEST(MacUninstallCommand, AnExternalInstallIsRefusedWithNoAfterStepClaimed) {
  MacCommandWorld w;
  const fs::path bundle = w.host.place_codex(w.host.applications() / "Codex.app");

  const json refused = uninstall(w, false);
  // The refusal is an ok answer with removed false, and its reason is in the outcome's warnings,
  // so a caller has to read the body to tell it from a removal.
  ASSERT_TRUE(refused.contains("ok")) << refused;
  EXPECT_EQ(refused["ok"]["removed"], false);
  // Expected for both after-steps: the call asked not to keep the Codex home, yet cleanup must not
  // read as done when the removal itself was refused.
  const json not_applicable = {{"state", "not_applicable"}, {"detail", nullptr}};
  EXPECT_EQ(refused["ok"]["outcome"], (json{{"primaryOk", false},
                                            {"appState", "present"},
                                            {"installClass", nullptr},
                                            {"path", nullptr},
                                            {"provenance", not_applicable},
                                            {"cleanup", not_applicable},
                                            {"warnings", {"external install — refuse to uninstall"}},
                                            {"recoveryActions", json::array()}}));
  // A file inside the bundle is checked, since an emptied folder would still exist.
  EXPECT_TRUE(fs::exists(bundle / "Contents" / "Info.plist"));
}

}  // namespace mac_uninstall_command_test
