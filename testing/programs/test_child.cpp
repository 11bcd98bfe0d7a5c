// A small program that tests start as a child (and later as a stand-in for
// Codex). It runs its arguments as a list of steps, in order:
//   sleep MS               wait
//   exit CODE              end with CODE (the default end is 0)
//   stdout N | stderr N    write N bytes
//   echo TEXT              write TEXT and a line feed to standard output
//   cat                    copy standard input to standard output until its end
//   args                   each argument (the program's own excluded) as one
//                          line of hexadecimal bytes on standard output
//   env NAME               "NAME=value" or "NAME unset" on standard output
//   chain FILE DEPTH       start a copy that does "chain FILE DEPTH-1" and
//                          then sleeps for ten minutes, its output discarded;
//                          append the copy's process id to FILE (nothing at 0)
//   hold-output MS         start a copy that shares this program's output and
//                          sleeps MS
//   grow FILE BYTES MS N   N times: append BYTES bytes to FILE, then wait MS
//   truncate FILE          empty FILE
//   wait-file FILE MS      wait up to MS for FILE to exist (then go on anyway)
//   output FILE            standard output appended to FILE from here on
//   close-mode MODE        how a polite close is answered from here on:
//                          "end" (exit 0), "ignore", or "restart" (start a
//                          copy that ends on a polite close, then exit 0)
//   wait-close MS          wait up to MS for a polite close
//   desktop                have the session's desktop running (Windows)
//   runner FILE KIND       start a copy that sleeps for ten minutes through
//                          the process runner, from a thread that ends at
//                          once, as a tool ("tool") or as a program meant to
//                          outlive its handle ("detached"); keep its handle
//                          and append its process id to FILE
// Started as an app is (with no arguments, or its first argument an option
// beginning "--"), it takes its steps from the lines of the file beside it
// named as itself with the extension ".steps" (none: it ends at once);
// "args" then writes the options it was given.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "testing/programs/program_support.h"

namespace {

using tvq::testing::programs::start_copy;

void write_bytes(std::FILE* stream, std::uint64_t count) {
  std::string block(64 * 1024, 'x');
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
    std::fwrite(block.data(), 1, n, stream);
    count -= n;
  }
  std::fflush(stream);
}

void append_to(const std::string& file, std::string_view bytes) {
  if (std::FILE* out = std::fopen(file.c_str(), "ab")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
}

std::uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

std::vector<std::string> steps_beside_program() {
  std::vector<std::string> steps;
  auto file = tvq::testing::programs::own_path();
  file.replace_extension(".steps");
  std::FILE* in = std::fopen(file.string().c_str(), "rb");
  if (in == nullptr) return steps;
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') {
      if (!line.empty()) steps.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) steps.push_back(line);
  std::fclose(in);
  return steps;
}

enum class CloseMode { end, ignore, restart };

// Handles of the children "runner" started, kept until the program ends.
std::vector<tvq::platform::Child>& runner_children() {
  static std::vector<tvq::platform::Child> children;
  return children;
}

void start_through_runner(const std::string& file, const std::string& kind) {
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::programs::own_path();
  command.args = {"sleep", "600000"};
  command.output = tvq::platform::ProcessCommand::Output::discard;
  command.detached = kind == "detached";
  std::optional<tvq::platform::Child> started;
  std::thread([&] {
    auto child = tvq::platform::Child::start(command);
    if (child) started = std::move(*child);
  }).join();
  if (!started) std::exit(106);
  append_to(file, std::to_string(started->id()) + "\n");
  runner_children().push_back(std::move(*started));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> given = tvq::testing::programs::arguments(argc, argv);
  const bool as_app = given.empty() || given.front().starts_with("--");
  const std::vector<std::string> args = as_app ? steps_beside_program() : given;
  CloseMode close_mode = CloseMode::end;
  std::size_t i = 0;
  const auto next = [&]() -> std::string {
    if (i >= args.size()) {
      std::fprintf(stderr, "test child: a step is missing its value\n");
      std::exit(100);
    }
    return args[i++];
  };
  while (i < args.size()) {
    const std::string step = args[i++];
    if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(next())));
    } else if (step == "exit") {
      return static_cast<int>(std::strtol(next().c_str(), nullptr, 10));
    } else if (step == "stdout") {
      write_bytes(stdout, number(next()));
    } else if (step == "stderr") {
      write_bytes(stderr, number(next()));
    } else if (step == "echo") {
      std::printf("%s\n", next().c_str());
      std::fflush(stdout);
    } else if (step == "cat") {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
        std::fwrite(buffer, 1, got, stdout);
      }
      std::fflush(stdout);
    } else if (step == "args") {
      for (const auto& arg : given) {
        for (const unsigned char c : arg) std::printf("%02x", c);
        std::printf("\n");
      }
      std::fflush(stdout);
    } else if (step == "env") {
      const std::string name = next();
      const auto value = tvq::platform::env_var(name);
      std::printf("%s%s\n", name.c_str(), value ? ("=" + *value).c_str() : " unset");
      std::fflush(stdout);
    } else if (step == "chain") {
      const std::string file = next();
      const auto depth = number(next());
      if (depth > 0) {
        const auto pid = start_copy({"chain", file, std::to_string(depth - 1), "sleep", "600000"}, false);
        append_to(file, std::to_string(pid) + "\n");
      }
    } else if (step == "hold-output") {
      start_copy({"sleep", next()}, true);
    } else if (step == "grow") {
      const std::string file = next();
      const auto bytes = number(next());
      const auto wait = number(next());
      const auto times = number(next());
      for (std::uint64_t n = 0; n < times; ++n) {
        append_to(file, std::string(bytes, 'g'));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      }
    } else if (step == "output") {
      if (std::freopen(next().c_str(), "ab", stdout) == nullptr) return 105;
    } else if (step == "close-mode") {
      const std::string mode = next();
      close_mode = mode == "ignore" ? CloseMode::ignore : mode == "restart" ? CloseMode::restart : CloseMode::end;
      tvq::testing::programs::watch_polite_close();
    } else if (step == "runner") {
      const std::string file = next();
      start_through_runner(file, next());
    } else if (step == "desktop") {
      tvq::testing::programs::open_desktop();
    } else if (step == "wait-close") {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(next()));
      while (std::chrono::steady_clock::now() < until) {
        if (tvq::testing::programs::take_polite_close()) {
          if (close_mode == CloseMode::end) return 0;
          if (close_mode == CloseMode::restart) {
            start_copy({"close-mode", "end", "wait-close", "600000"}, false);
            return 0;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (step == "wait-file") {
      const std::string file = next();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(next()));
      while (std::chrono::steady_clock::now() < until) {
        if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
          std::fclose(in);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (step == "truncate") {
      if (std::FILE* out = std::fopen(next().c_str(), "wb")) std::fclose(out);
    } else {
      std::fprintf(stderr, "test child: unknown step %s\n", step.c_str());
      return 100;
    }
  }
  return 0;
}
