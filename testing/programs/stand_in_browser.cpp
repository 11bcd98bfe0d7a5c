// A stand-in for the user's browser, for the sign-in tests and never
// installed: started by an opener with the authorization address as its
// one argument, it records the address, leaves a copy of itself playing
// the script and ends at once, as a browser's launcher does.
//
// Its folder is TVQ_STAND_IN_BROWSER. There:
//   script.json   the steps (testing/browser_script.h); none: nothing is played
//   opened.txt    the addresses it was started with, one a line
//   answers.json  written when the script has been played: the answers, in order

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "testing/browser_script.h"
#include "testing/programs/program_support.h"

namespace {

namespace fs = std::filesystem;

nlohmann::json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  tvq::testing::programs::binary_output();
  const std::vector<std::string> args = tvq::testing::programs::arguments(argc, argv);
  const auto folder_text = tvq::platform::env_var("TVQ_STAND_IN_BROWSER");
  if (!folder_text || folder_text->empty()) return 3;
  const fs::path folder = tvq::platform::path_from_utf8(*folder_text);
  if (args.size() == 2 && args[0] == "__play") {
    const auto answers = tvq::testing::play_browser_script(args[1], read_json(folder / "script.json"));
    const fs::path part = folder / "answers.json.part";
    {
      std::ofstream out(part, std::ios::binary);
      out << nlohmann::json(answers).dump();
    }
    std::error_code ec;
    fs::rename(part, folder / "answers.json", ec);
    return 0;
  }
  if (args.size() != 1) return 2;
  {
    std::ofstream out(folder / "opened.txt", std::ios::binary | std::ios::app);
    out << args[0] << "\n";
  }
  if (fs::exists(folder / "script.json")) tvq::testing::programs::start_service_copy({"__play", args[0]});
  return 0;
}
