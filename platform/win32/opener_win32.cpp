#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "platform/opener.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/process_run.h"
#include "platform/win32/utf16.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

// The shell's "open" verb; its result is an error code up to 32 and a
// success above.
std::expected<void, std::string> shell_open(const std::wstring& target) {
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const auto code = reinterpret_cast<std::intptr_t>(result);
  if (code > 32) return {};
  return std::unexpected(fmt::format("ShellExecuteW failed with code {}", static_cast<long long>(code)));
}

class ShellOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    auto wide = win32::to_utf16(url);
    if (!wide) return std::unexpected(wide.error());
    return shell_open(*wide);
  }
  std::expected<void, std::string> open_path(const fs::path& path) override { return shell_open(path.native()); }
};

// A program in the shell's place is for the test builds, whose stand-ins
// take the target and end at once: its end is waited for (its output kept
// from ours), so a slow start is never taken for a browser left running,
// and its exit code tells whether it took the target.
constexpr auto launcher_limit = std::chrono::minutes(1);

std::expected<void, std::string> run_launcher(const fs::path& program, std::string target) {
  const std::string name = path_to_utf8(program.filename());
  ProcessCommand command;
  command.program = program;
  command.args = {std::move(target)};
  command.creation_flags = create_no_window;
  command.output = ProcessCommand::Output::discard;
  command.detached = true;
  auto child = Child::start(command);
  if (!child) return std::unexpected(fmt::format("{} could not be started: {}", name, child.error()));
  Deadlines deadlines;
  deadlines.total = launcher_limit;
  if (auto ended = wait_child_with_deadline(*child, deadlines); !ended) {
    return std::unexpected(fmt::format("{} did not end: {}", name, child_error_text(ended.error())));
  }
  auto status = child->try_wait();
  child->reap();
  if (!status || !*status) return std::unexpected(fmt::format("{} ended without an exit code", name));
  if ((*status)->code == 0) return {};
  return std::unexpected(fmt::format("{} exited with status {}", name, exit_code_text((*status)->code)));
}

class ProgramOpener final : public Opener {
 public:
  explicit ProgramOpener(fs::path program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_url(std::string_view url) override {
    return run_launcher(program_, std::string(url));
  }
  std::expected<void, std::string> open_path(const fs::path& path) override {
    auto text = path_to_utf8(path);
    return run_launcher(program_, std::move(text));
  }

 private:
  fs::path program_;
};

}  // namespace

std::unique_ptr<Opener> system_opener() { return std::make_unique<ShellOpener>(); }

std::unique_ptr<Opener> program_opener(fs::path program) {
  return std::make_unique<ProgramOpener>(std::move(program));
}

}  // namespace tvq::platform
