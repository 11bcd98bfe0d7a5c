// Prints the renderer payload the engine builds for each skin folder named on
// the command line, one line of compact JSON per folder:
//   {"stamp":…,"script":…,"manifestId":…,"scriptBytes":…,"assetCount":…}
// or {"error":"<display text>"}. The skin runtime's browser tests evaluate
// these scripts in Chromium; the program is never installed.

#include <cstdio>
#include <string>

#include "codex-theme-engine/src/payload.h"
#include "records/json_writer.h"
#include "platform/path_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tvq_theme_payload_print <skin folder>...\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const auto payload = tvq::theme::build_payload_for_theme_dir(tvq::platform::path_from_utf8(argv[i]));
    std::string line;
    tvq::records::JsonWriter writer(line);
    writer.begin_object();
    if (payload) {
      writer.member("stamp", payload->stamp);
      writer.member("script", payload->script);
      writer.member("manifestId", payload->manifest.id);
      writer.member("scriptBytes", static_cast<std::uint64_t>(payload->script_bytes));
      writer.member("assetCount", static_cast<std::uint64_t>(payload->asset_count));
    } else {
      writer.member("error", payload.error().display());
    }
    writer.end_object();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
