// A stand-in for the system's curl, for what the real one does not do here
// (Windows' TLS errors, an old curl without an option, a body past the size
// cap) and for the Windows build, where Wine has no curl. Tests copy it to
// "<folder>/System32/curl.exe" and steer it through files in that folder.
// It also stands in for Windows' tasklist (recorded outputs, copied to
// "<folder>/tasklist.exe") and for Windows PowerShell, copied to
// "<folder>/System32/WindowsPowerShell/v1.0/powershell.exe":
//   calls.log     one line per start: its arguments as a JSON array
//   stdin.log     what a start with an "@-" argument read from its standard
//                 input (headers), appended as one JSON string per line
//   answers.json  a JSON array; start n (from 0) follows answer n, or the
//                 last one when there are fewer. Or an object describing a
//                 world that answers by what it is asked: {"by_argument":
//                 {argument: answer, ...}, "by_prefix": [[prefix, answer],
//                 ...], "otherwise": answer}: the first argument found as a
//                 key chooses, else the first pair whose prefix begins an
//                 argument (a script with values no test can know, such as
//                 fresh file names). An answer's keys, all optional:
//                 "unzip" ({"archive": file, "into": folder}) unpacks a zip
//                 first, as Add-AppxPackage puts a package under
//                 WindowsApps; "then" ({argument: answer or null, ...})
//                 changes the world's "by_argument" for later starts (null
//                 removes one), written whole before this start answers:
//                 what a package operation leaves registered; "remove"
//                 (a folder) deletes it first, as Remove-AppxPackage
//                 deletes the package's folder under WindowsApps. "write" (text) or "write_bytes" (count) goes to
//                 the "-o" file (appended with "-C"), "stdout" (text) or
//                 "stdout_bytes" (count) or "stdout_hex" (bytes as pairs of
//                 hexadecimal digits, for output that is not UTF-8) to
//                 standard output, then
//                 "sleep_ms", then "stderr" (text), then "exit" (code, 0).
//                 "touch" (a list of {"in_subfolders_of": folder, "suffix":
//                 text}), before anything is written, creates in every
//                 subfolder S of that folder the file S/<name of S><suffix>:
//                 what an elevated script leaves beside a folder named
//                 after its files.
//                 "transfer": true instead carries the arguments out for
//                 real (testing/programs/curl_transfer.h; Windows only).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/zip_reader.h"
#include "platform/path_text.h"
#include "testing/programs/curl_transfer.h"
#include "testing/programs/program_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bytes_of(const json& answer, const char* text_key, const char* count_key) {
  if (answer.contains(text_key)) return answer[text_key].get<std::string>();
  if (answer.contains(count_key)) return std::string(answer[count_key].get<std::size_t>(), 'b');
  return {};
}

// Test packages only: a name that climbs out of the folder is skipped.
void unzip(const json& request) {
  const fs::path into = tvq::platform::path_from_utf8(request["into"].get<std::string>());
  auto archive = tvq::common::zip::ZipArchive::open(tvq::platform::path_from_utf8(request["archive"].get<std::string>()));
  if (!archive) std::exit(102);
  for (std::size_t index = 0; index < archive->entries().size(); ++index) {
    const auto& entry = archive->entries()[index];
    const fs::path relative = fs::path(entry.name).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") continue;
    fs::create_directories((into / relative).parent_path());
    if (entry.looks_like_directory()) continue;
    auto bytes = archive->read_entry(index, entry.size);
    if (!bytes) std::exit(102);
    std::ofstream(into / relative, std::ios::binary | std::ios::trunc) << *bytes;
  }
}

// Merges `changes` into the world's answers by argument; the file is
// replaced whole so a reader never sees half of it.
void change_world(const fs::path& file, const json& changes) {
  json world = json::parse(read_all(file));
  json& by_argument = world["by_argument"];
  for (const auto& [argument, answer] : changes.items()) {
    if (answer.is_null()) {
      by_argument.erase(argument);
    } else {
      by_argument[argument] = answer;
    }
  }
  const fs::path temporary = fs::path(file).concat(".next");
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << world.dump();
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {  // a rename that will not replace (mingw)
    fs::remove(file);
    fs::rename(temporary, file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace programs = tvq::testing::programs;
  programs::binary_output();
  const std::vector<std::string> args = programs::arguments(argc, argv);
  const fs::path folder = programs::own_path().parent_path();

  const std::string log = read_all(folder / "calls.log");
  const auto call = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  {
    std::ofstream out(folder / "calls.log", std::ios::binary | std::ios::app);
    out << json(args).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }

  if (std::find(args.begin(), args.end(), "@-") != args.end()) {
    std::string input;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, got);
    std::ofstream out(folder / "stdin.log", std::ios::binary | std::ios::app);
    out << json(input).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }

  json answer = json::object();
  const std::string answers_text = read_all(folder / "answers.json");
  if (!answers_text.empty()) {
    const json answers = json::parse(answers_text);
    if (answers.is_array() && !answers.empty()) answer = answers[std::min(call, answers.size() - 1)];
    if (answers.is_object()) {
      answer = answers.value("otherwise", json::object());
      const json by_argument = answers.value("by_argument", json::object());
      const auto asked =
          std::find_if(args.begin(), args.end(), [&](const std::string& arg) { return by_argument.contains(arg); });
      if (asked != args.end()) {
        answer = by_argument[*asked];
      } else {
        for (const json& pair : answers.value("by_prefix", json::array())) {
          const std::string prefix = pair[0].get<std::string>();
          if (std::any_of(args.begin(), args.end(), [&](const std::string& arg) { return arg.starts_with(prefix); })) {
            answer = pair[1];
            break;
          }
        }
      }
    }
  }

  if (answer.value("transfer", false)) return programs::curl_transfer(args);

  if (answer.contains("touch")) {
    for (const json& touch : answer["touch"]) {
      const fs::path parent = tvq::platform::path_from_utf8(touch["in_subfolders_of"].get<std::string>());
      const std::string suffix = touch["suffix"].get<std::string>();
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(parent, ec)) {
        if (!entry.is_directory(ec)) continue;
        std::ofstream(entry.path() / (entry.path().filename().string() + suffix), std::ios::binary) << "signal";
      }
    }
  }

  if (answer.contains("remove")) {
    std::error_code ec;
    fs::remove_all(tvq::platform::path_from_utf8(answer["remove"].get<std::string>()), ec);
  }
  if (answer.contains("unzip")) unzip(answer["unzip"]);
  if (answer.contains("then")) change_world(folder / "answers.json", answer["then"]);

  const std::string written = bytes_of(answer, "write", "write_bytes");
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-o") continue;
    const bool resume = std::find(args.begin(), args.end(), "-C") != args.end();
    std::ofstream out(tvq::platform::path_from_utf8(args[i + 1]),
                      std::ios::binary | (resume ? std::ios::app : std::ios::trunc));
    out << written;
  }
  std::string out = bytes_of(answer, "stdout", "stdout_bytes");
  if (answer.contains("stdout_hex")) {
    const std::string hex = answer["stdout_hex"].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (answer.contains("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer["sleep_ms"].get<int>()));
  }
  const std::string err = answer.value("stderr", std::string());
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  return answer.value("exit", 0);
}
