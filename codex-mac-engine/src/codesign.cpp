/*
 * Runs codesign, PlistBuddy and spctl over one bundle and turns their exit codes and output into
 * success or a MacEngineError. Each check can be called alone; the gate chains them and returns at
 * the first failure, so a later tool is not started for a bundle already refused. A codesign or
 * spctl that did not run to its end gives an Io error, while a refusal or a value that does not
 * match gives a Signature error. The tools table is only read, and nothing is kept between calls.
 */
#include "codex-mac-engine/src/codesign.h"

#include <fmt/format.h>

#include "codex-mac-engine/src/sys.h"
#include "codex-mac-engine/src/team_id.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/path_text.h"

namespace tvq::mac_engine {
namespace {

constexpr std::string_view log_target = "codex_mac_engine::codesign";
constexpr std::string_view team_key = "TeamIdentifier=";

// The tool's run, or the engine's error for a tool that did not run to its
// end (never started, deadline passed).
std::expected<platform::ChildOutput, MacEngineError> run_checked(const MacTools& tools, MacTool tool,
                                                                 const std::filesystem::path& bundle,
                                                                 std::vector<std::string> args) {
  // The bundle goes last, behind the options: codesign gets "--verify --deep --strict" and then
  // the path as one argument, spaces and all.
  args.push_back(path_argument(bundle));
  auto output = run_mac_tool(tools, tool, args);
  // Only a run without an end is an error here. A tool that ended with a nonzero exit code still
  // comes back as a value, and the caller has to judge the code.
  if (!output) return std::unexpected(MacEngineError::io(tool_run_error_text(tools, tool, output.error())));
  return std::move(*output);
}

std::string trimmed_stderr(const platform::ChildOutput& output) {
  return std::string(common::trim_unicode(common::utf8_lossy(output.stderr_bytes)));
}

}  // namespace

std::string gate_label(const std::filesystem::path& bundle) {
  return last_component_utf8(bundle).value_or("Codex.app");
}

std::expected<void, MacEngineError> codesign_verify(const MacTools& tools, const std::filesystem::path& bundle) {
  auto output = run_checked(tools, MacTool::Codesign, bundle, {"--verify", "--deep", "--strict"});
  if (!output) return std::unexpected(std::move(output.error()));
  // The exit code alone carries the verdict; standard error only supplies the reason for the text.
  if (output->exit_code != 0) {
    return std::unexpected(MacEngineError::signature(fmt::format("codesign verify failed: {}", trimmed_stderr(*output))));
  }
  return {};
}

std::expected<void, MacEngineError> check_bundle_identifier(const MacTools& tools, const std::filesystem::path& bundle) {
  // The real path, as the other checks use it: a name that is not UTF-8
  // would otherwise send PlistBuddy to another file.
  const auto identifier = plist_value(tools, path_argument(bundle), "CFBundleIdentifier");
  // An absent value covers an unreadable property file, an empty value and also a PlistBuddy that
  // failed or timed out, so all of these are Signature errors, not Io.
  if (!identifier) return std::unexpected(MacEngineError::signature("bundle has no readable CFBundleIdentifier"));
  if (*identifier == codex_bundle_identifier) return {};
  // The note changes the text only: any identifier other than Codex's is refused, with or without
  // it.
  const std::string_view note = *identifier == chatgpt_classic_bundle_identifier
                                    ? " (this is ChatGPT Classic \u2014 a different product this tool never manages)"
                                    : "";
  return std::unexpected(MacEngineError::signature(
      fmt::format("CFBundleIdentifier mismatch: got {}, expected {}{}", *identifier, codex_bundle_identifier, note)));
}

std::expected<std::string, MacEngineError> codesign_describe(const MacTools& tools, const std::filesystem::path& bundle) {
  // The description goes to standard error, whatever the exit code says.
  auto output = run_checked(tools, MacTool::Codesign, bundle, {"-dv", "--verbose=2"});
  if (!output) return std::unexpected(std::move(output.error()));
  const std::string description = common::utf8_lossy(output->stderr_bytes);
  // A view into `description`, shortened by one line per pass. Of
  // "Format=x\nTeamIdentifier=ABCDE12345\n" the first pass drops the Format line and the second
  // returns "ABCDE12345".
  std::string_view rest = description;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves the rest empty, which ends the loop after that line has
    // been looked at.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The key must begin the line, and the first such line wins. For an ad hoc signature codesign
    // prints "TeamIdentifier=not set"; "not set" is returned like any other value, and its seven
    // characters then fail team_identifier_matches.
    if (line.starts_with(team_key)) return std::string(common::trim_unicode(line.substr(team_key.size())));
  }
  return std::unexpected(MacEngineError::signature("no TeamIdentifier in signature"));
}

std::expected<void, MacEngineError> gatekeeper_assess(const MacTools& tools, const std::filesystem::path& bundle) {
  TVQ_DEBUG(log_target, "process file descriptor soft limit already sufficient for Gatekeeper");
  auto output = run_checked(tools, MacTool::Spctl, bundle, {"--assess", "--type", "execute"});
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->exit_code == 0) return {};
  const std::string message = trimmed_stderr(*output);
  // Running out of file descriptors says nothing about the bundle, so it gets a text of its own.
  // The search ignores letter case, while the message keeps the tool's own spelling. The result is
  // still a failure.
  if (common::ascii_lower(message).find("too many open files") != std::string::npos) {
    return std::unexpected(MacEngineError::signature(fmt::format(
        "Gatekeeper assessment could not complete because macOS reported too many open files while checking {}. "
        "No files were replaced; raise the macOS maxfiles limit or close file-heavy apps and retry. raw='{}'",
        common::utf8_lossy(platform::path_to_utf8(bundle)), message)));
  }
  return std::unexpected(MacEngineError::signature(fmt::format("Gatekeeper rejected bundle: {}", message)));
}

bool team_identifier_matches(std::string_view reported, std::string_view expected) {
  // The length test matters beyond plain equality: two empty texts are equal, yet they must not
  // count as the same team.
  return reported.size() == 10 && expected.size() == 10 && reported == expected;
}

std::expected<void, MacEngineError> codesign_gatekeeper_gate(const MacTools& tools,
                                                             const std::filesystem::path& bundle,
                                                             std::string_view team_id) {
  const std::string label = gate_label(bundle);
  TVQ_INFO(log_target, "codesign Gatekeeper gate start path={}", label);
  // Logs the failure and hands back the same error, so each failed check leaves one log entry that
  // names the bundle by its label instead of its full path.
  const auto fail = [&](std::string_view message, MacEngineError error) {
    TVQ_ERROR(log_target, "{} path={} error={}", message, label, error.display());
    return std::unexpected(std::move(error));
  };
  // Comes before the identifier is read: the signature covers Info.plist, so the next check reads
  // a file already found unaltered.
  if (auto verified = codesign_verify(tools, bundle); !verified) return fail("codesign gate failed", verified.error());
  if (auto identity = check_bundle_identifier(tools, bundle); !identity) {
    return fail("bundle identity gate failed", identity.error());
  }
  // Verification tells that the signature is intact, not who made it, so codesign runs a second
  // time to name the team.
  const auto team = codesign_describe(tools, bundle);
  if (!team) return fail("codesign gate failed", team.error());
  if (!team_identifier_matches(*team, team_id)) {
    return fail("codesign gate failed", MacEngineError::signature(
                                            fmt::format("TeamIdentifier mismatch: got {}, expected {}", *team, team_id)));
  }
  if (auto assessed = gatekeeper_assess(tools, bundle); !assessed) {
    return fail("Gatekeeper gate failed", assessed.error());
  }
  TVQ_INFO(log_target, "codesign Gatekeeper gate passed path={} team={}", label, *team);
  return {};
}

std::expected<void, MacEngineError> codesign_gatekeeper_gate(const MacTools& tools,
                                                             const std::filesystem::path& bundle) {
  // With a constant that is not ten characters long, this overload would refuse every bundle.
  return codesign_gatekeeper_gate(tools, bundle, CODEX_PUBLISHER_TEAM_ID);
}

}  // namespace tvq::mac_engine
