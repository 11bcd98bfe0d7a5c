// Texts from the page, a file or a tool that hold a line break reach the log
// file as one record each: the macOS commands on a simulated Mac are given
// arguments that try to start a record of their own, and a tool answers in
// two lines. Native only: the stand-in tools unpack with Debian's unzip.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/mac_command_world.h"
#include "testing/file_system.h"
#include "testing/zip_writer.h"

namespace log_forging_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::MacCommandWorld;
using tvq::test::ok_value;

constexpr std::string_view forged = "\n[WARN] forged";
// How the log writes it.
constexpr std::string_view forged_escaped = R"(\n[WARN] forged)";

// The log file of one case, its records and nothing else.
class LogFile {
 public:
  explicit LogFile(fs::path path) : path_(std::move(path)) {
    tvq::log::Options options;
    options.to_stdout = false;
    options.file = path_;
    EXPECT_EQ(tvq::log::init(std::move(options)), std::nullopt);
  }
  ~LogFile() { tvq::log::init({}); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream text(tvq::testing::read_file(path_));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path path_;
};

bool starts_a_record(std::string_view line) {
  for (std::string_view level : {"[ERROR] [", "[WARN] [", "[INFO] [", "[DEBUG] [", "[TRACE] ["}) {
    if (line.starts_with(level)) return true;
  }
  return false;
}

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

// A Codex bundle packed as a zip in the Downloads folder, sealed as given.
fs::path packed_codex(MacCommandWorld& w, const tvq::testing::MacSeal& seal) {
  const fs::path layout = w.host.root() / "layout";
  w.host.place_codex(layout / "Codex.app", {.version = "2613", .short_version = "26.1.3"}, seal);
  const fs::path package = w.host.sandbox.home() / "Downloads" / "Codex-darwin-arm64-26.1.3.zip";
  fs::create_directories(package.parent_path());
  tvq::testing::write_zip(package, tvq::testing::zip_entries_of_folder(layout));
  return package;
}

struct Case {
  std::string name;
  std::function<void(MacCommandWorld&)> run;
};

const std::vector<Case> cases = {
    {"mac_perform_update's expected path",
     [](MacCommandWorld& w) {
       const json token = ok_value(w.call("arm_destructive", {{"kind", "update"}}));
       w.call("mac_perform_update", {{"confirm", true},
                                     {"token", token},
                                     {"expected",
                                      {{"fromBuild", 1},
                                       {"toBuild", 2},
                                       {"path", w.system_codex() + std::string(forged)},
                                       {"fromVersion", "1"},
                                       {"toVersion", "2"}}}});
     }},
    {"mac_install_historical_release's tag and asset",
     [](MacCommandWorld& w) {
       const json token = ok_value(w.call("begin_operation", {{"kind", "install"}}));
       w.call("mac_install_historical_release", {{"confirm", true},
                                                 {"token", token},
                                                 {"releaseTag", "codex-app-26.1.3" + std::string(forged)},
                                                 {"assetName", "Codex.zip" + std::string(forged)},
                                                 {"localPath", nullptr},
                                                 {"architecture", "arm64"},
                                                 {"blockUpdates", true},
                                                 {"expectedCurrentPath", nullptr},
                                                 {"expectedCurrentBuild", nullptr}});
     }},
    {"the adopted path",
     [](MacCommandWorld& w) {
       const fs::path bundle = w.host.place_codex(w.host.root() / ("Codex" + std::string(forged) + ".app"));
       w.call("mac_adopt_path", {{"path", text(bundle)}});
     }},
    {"the code-signature gate's two-line tool answer",
     [](MacCommandWorld& w) {
       auto seal = tvq::test::SimulatedMacosHost::genuine_seal();
       seal.spctl_exit = 3;
       seal.spctl_stderr = "rejected" + std::string(forged);
       w.world.pickers.queue_answer(tvq::platform::PickedEntry(packed_codex(w, seal)));
       w.call("historical_pick_local_package", {{"architecture", "arm64"}});
     }},
};

TEST(LogForging, OutsideTextsWithLineBreaksStayInsideOneRecord) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MacCommandWorld w;
    std::vector<std::string> lines;
    {
      LogFile log(w.host.root() / "logs" / "zorv-tessarin.log");
      c.run(w);
      lines = log.lines();
    }
    std::size_t quoting = 0;
    for (const auto& line : lines) {
      EXPECT_TRUE(starts_a_record(line)) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      if (line.find(forged_escaped) != std::string::npos) ++quoting;
    }
    // The text did reach the log, written out.
    EXPECT_GE(quoting, 1u);
  }
}

}  // namespace
}  // namespace log_forging_test
