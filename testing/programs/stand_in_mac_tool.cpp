// One stand-in for the macOS system tools, for tests only. Copies of it are
// named after the tool they answer for ("PlistBuddy", "lipo", "codesign",
// "spctl", "hdiutil", "ditto", "sw_vers", "open", "xattr"; ".exe" on Windows) and share their
// folder, which is also their state:
//   calls.log           one line per start: [tool, arguments...] as JSON
//   <tool>.answer.json  when present, the answer instead of the tool's own:
//                       {"stdout", "sleep_ms", "stderr", "exit"}, all
//                       optional, in that order
// Otherwise each answers from the files of the bundle it is asked about:
//   PlistBuddy -c "Print :<key>" <plist>   the key's value from the top level
//                                          of a real XML plist; exit 1 when
//                                          the file or the key is missing
//   lipo -archs <executable>               the text of "<executable>.archs"
//   codesign --verify ... <bundle>         checks the seal
//   codesign -dv ... <bundle>              the seal's description, with its
//                                          TeamIdentifier line, on stderr
//   spctl --assess ... <bundle>            the seal's verdict
//   hdiutil attach ... -mountpoint <m> <image>
//                                          the image is a zip the test built:
//                                          Debian's unzip unpacks it into <m>
//   hdiutil detach <m>                     empties <m>
//   ditto <source> <destination>           cp -a
//   ditto -x -k <archive> <destination>    Debian's unzip
//   sw_vers -productVersion                the text of "sw_vers.version"
//   open ...                               appends {"pid", "CODEX_SPARKLE_ENABLED"
//                                          (its value or null)} to
//                                          "open.launches.log"; while
//                                          "open.hold" exists it waits (at
//                                          most two minutes) before it ends
//   xattr ...                              succeeds, changing nothing
// A file "<tool>.<first argument>.fail" in the folder (e.g.
// "hdiutil.detach.fail", "ditto.-x.fail") makes that call fail with exit
// status 1; for ditto's copy the first argument is "copy". A file
// "<tool>.fail-for" holding a path makes every call whose last argument is
// that path fail the same way (a check of one bundle, not of all).
// (testing/mac_bundle.h writes bundles and seals.)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/process_info.h"
#include "platform/process_run.h"
#include "testing/mac_bundle.h"
#include "testing/programs/program_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Answer {
  std::string out;
  std::string err;
  int exit = 0;
};

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string unescaped(std::string text) {
  const std::pair<std::string_view, char> entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                                                        {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The value of a key of the plist's top-level dictionary: a string or an
// integer element's text.
std::optional<std::string> plist_key(const std::string& xml, const std::string& key) {
  int depth = 0;
  std::optional<std::string> pending_key;
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const std::size_t close = xml.find('>', at);
    if (close == std::string::npos) break;
    const std::string tag = xml.substr(at + 1, close - at - 1);
    if (tag == "dict") {
      ++depth;
    } else if (tag == "/dict") {
      --depth;
    } else if (depth == 1 && (tag == "key" || tag == "string" || tag == "integer")) {
      const std::size_t end = xml.find("</" + tag + ">", close);
      if (end == std::string::npos) break;
      const std::string text = unescaped(xml.substr(close + 1, end - close - 1));
      if (tag == "key") {
        pending_key = text;
      } else {
        if (pending_key == key) return text;
        pending_key.reset();
      }
      at = end;
      continue;
    } else if (depth == 1 && tag == "string/") {
      if (pending_key == key) return "";
      pending_key.reset();
    }
  }
  return std::nullopt;
}

Answer plist_buddy(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "-c" || !args[1].starts_with("Print :")) return {"", "usage", 1};
  const std::string key = args[1].substr(7);
  const std::string missing = "Print: Entry, \":" + key + "\", Does Not Exist\n";
  const auto xml = read_all(tvq::platform::path_from_utf8(args[2]));
  if (!xml) return {"File Doesn't Exist, Will Create: " + args[2] + "\n", missing, 1};
  const auto value = plist_key(*xml, key);
  if (!value) return {"", missing, 1};
  return {*value + "\n", "", 0};
}

Answer lipo(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-archs") return {"", "usage", 1};
  const fs::path executable = tvq::platform::path_from_utf8(args[1]);
  if (!fs::is_regular_file(executable)) {
    return {"", "fatal error: lipo: can't open input file: " + args[1] + " (No such file or directory)\n", 1};
  }
  return {read_all(fs::path(executable).concat(".archs")).value_or("") + "\n", "", 0};
}

std::optional<json> seal_of(const fs::path& bundle) {
  const auto text = read_all(tvq::testing::mac_seal_file(bundle));
  if (!text) return std::nullopt;
  return json::parse(*text);
}

Answer codesign(const std::vector<std::string>& args) {
  if (args.empty()) return {"", "usage", 1};
  const std::string& name = args.back();
  const fs::path bundle = tvq::platform::path_from_utf8(name);
  const auto seal = seal_of(bundle);
  if (!seal) return {"", name + ": code object is not signed at all\n", 1};
  if (std::find(args.begin(), args.end(), "--verify") != args.end()) {
    if ((*seal)["digest"] != tvq::testing::mac_bundle_digest(bundle)) {
      return {"", name + ": a sealed resource is missing or invalid\n", 1};
    }
    return {"", "", 0};
  }
  const std::string end = (*seal)["line_end"].get<std::string>();
  std::string description = "Executable=" + name + "/Contents/MacOS/Codex" + end + "Identifier=com.openai.codex" + end +
                            "Format=app bundle with Mach-O thin (arm64)" + end +
                            "Authority=Developer ID Application: Codex Test" + end;
  if (!(*seal)["team"].is_null()) description += "TeamIdentifier=" + (*seal)["team"].get<std::string>() + end;
  description += "Sealed Resources version=2 rules=13 files=3" + end;
  return {"", description, 0};
}

Answer spctl(const std::vector<std::string>& args) {
  if (args.empty()) return {"", "usage", 1};
  const auto seal = seal_of(tvq::platform::path_from_utf8(args.back()));
  if (!seal) return {"", args.back() + ": rejected\nsource=no usable signature\n", 3};
  return {"", args.back() + ": " + (*seal)["spctl"]["stderr"].get<std::string>() + "\n",
          (*seal)["spctl"]["exit"].get<int>()};
}

// Runs a program of this machine (looked up through the search path) and
// passes on how it ended.
Answer run_program(const std::string& program, const std::vector<std::string>& args) {
  tvq::platform::ProcessCommand command;
  command.program = program;
  command.args = args;
  auto output = tvq::platform::run_with_deadline(command, {.stall = std::nullopt, .total = std::chrono::minutes(5)});
  if (!output) return {"", program + ": " + tvq::platform::child_error_text(output.error()) + "\n", 127};
  return {output->stdout_bytes, output->stderr_bytes, output->exit_code.value_or(128)};
}

Answer hdiutil(const std::vector<std::string>& args) {
  if (args.size() == 7 && args[0] == "attach" && args[4] == "-mountpoint") {
    return run_program("unzip", {"-q", "-o", args[6], "-d", args[5]});
  }
  if (args.size() == 2 && args[0] == "detach") {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tvq::platform::path_from_utf8(args[1]), ec)) {
      fs::remove_all(entry.path(), ec);
    }
    if (ec) return {"", "hdiutil: detach failed - " + ec.message() + "\n", 16};
    return {"\"" + args[1] + "\" ejected.\n", "", 0};
  }
  return {"", "usage", 1};
}

Answer ditto(const std::vector<std::string>& args) {
  if (args.size() == 4 && args[0] == "-x" && args[1] == "-k") {
    return run_program("unzip", {"-q", "-o", args[2], "-d", args[3]});
  }
  if (args.size() == 2) return run_program("cp", {"-a", args[0], args[1]});
  return {"", "usage", 1};
}

Answer open_app(const fs::path& folder) {
  const auto sparkle = tvq::platform::env_var("CODEX_SPARKLE_ENABLED");
  const json launch = {{"pid", tvq::platform::current_process_id()},
                       {"CODEX_SPARKLE_ENABLED", sparkle ? json(*sparkle) : json(nullptr)}};
  std::ofstream(folder / "open.launches.log", std::ios::binary | std::ios::app) << launch.dump() << '\n';
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fs::exists(folder / "open.hold") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

Answer sw_vers(const fs::path& folder, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "-productVersion") return {"", "usage", 1};
  const auto version = read_all(folder / "sw_vers.version");
  if (!version) return {"", "sw_vers: no version recorded\n", 1};
  return {*version + "\n", "", 0};
}

}  // namespace

int main(int argc, char** argv) {
  namespace programs = tvq::testing::programs;
  programs::binary_output();
  const std::vector<std::string> args = programs::arguments(argc, argv);
  const fs::path self = programs::own_path();
  const fs::path folder = self.parent_path();
  const std::string tool = self.stem().string();
  {
    std::vector<std::string> call{tool};
    call.insert(call.end(), args.begin(), args.end());
    std::ofstream(folder / "calls.log", std::ios::binary | std::ios::app)
        << json(call).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }

  Answer answer;
  const std::string first = tool == "ditto" && args.size() == 2 ? "copy" : args.empty() ? "" : args.front();
  const auto fail_for = read_all(folder / (tool + ".fail-for"));
  if (fs::exists(folder / (tool + "." + first + ".fail")) || (fail_for && !args.empty() && args.back() == *fail_for)) {
    answer = {"", tool + ": failed as the test asked\n", 1};
  } else if (const auto scripted = read_all(folder / (tool + ".answer.json"))) {
    const json given = json::parse(*scripted);
    answer = {given.value("stdout", std::string()), given.value("stderr", std::string()), given.value("exit", 0)};
    std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(given.value("sleep_ms", 0)));
    answer.out.clear();
  } else if (tool == "PlistBuddy") {
    answer = plist_buddy(args);
  } else if (tool == "lipo") {
    answer = lipo(args);
  } else if (tool == "codesign") {
    answer = codesign(args);
  } else if (tool == "spctl") {
    answer = spctl(args);
  } else if (tool == "hdiutil") {
    answer = hdiutil(args);
  } else if (tool == "ditto") {
    answer = ditto(args);
  } else if (tool == "sw_vers") {
    answer = sw_vers(folder, args);
  } else if (tool == "open") {
    answer = open_app(folder);
  } else if (tool == "xattr") {
    answer = {"", "", 0};
  } else {
    answer = {"", "no stand-in answers for " + tool + "\n", 127};
  }
  std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
  std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  return answer.exit;
}
