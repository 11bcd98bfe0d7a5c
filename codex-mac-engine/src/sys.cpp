/*
 * Learns about app bundles by running PlistBuddy, lipo and pgrep and reading their exit codes and
 * output, and fetches small texts with curl. Reading a key of Info.plist is the base on which
 * finding installs, naming an architecture and looking for a running instance are built. Installs
 * are looked for in a fixed order of folders and names, and that order alone decides which one is
 * preferred. The only shared state is the set of atomic download flags.
 */
#include "codex-mac-engine/src/sys.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/unsigned_decimal.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "records/debug_text.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::mac_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view mac_sys_log = "codex_mac_engine::sys";

std::string info_plist(std::string_view bundle_path) { return fmt::format("{}/Contents/Info.plist", bundle_path); }

// PlistBuddy's answer for one key of a property file, without looking at
// the file first.
std::optional<std::string> read_plist_key(const MacTools& tools, const std::string& plist, std::string_view key) {
  // The whole of "Print :CFBundleVersion" is one argument behind "-c", so its space needs no
  // quoting.
  const auto output = run_mac_tool(tools, MacTool::PlistBuddy, {"-c", fmt::format("Print :{}", key), plist});
  if (!output) {
    // Otherwise indistinguishable from a bundle without the key.
    TVQ_WARN(mac_sys_log, "reading {} from {} failed: {}", key, plist,
             tool_run_error_text(tools, MacTool::PlistBuddy, output.error()));
    return std::nullopt;
  }
  // A key that is not in the file ends this way too, an ordinary answer that gets no warning.
  if (output->exit_code != 0) return std::nullopt;
  const std::string value(common::trim_unicode(common::utf8_lossy(output->stdout_bytes)));
  // Empty counts as absent, so no caller builds an executable path that ends in "MacOS/".
  if (value.empty()) return std::nullopt;
  return value;
}

// With -f pgrep compares the pattern with whole command lines and exits 0 on a match. A pgrep that
// could not run also gives false, so false does not prove that nothing runs.
bool pgrep_matches(const MacTools& tools, const std::string& pattern) {
  const auto output = run_mac_tool(tools, MacTool::Pgrep, {"-f", pattern});
  return output && output->exit_code == 0;
}

}  // namespace

// The discard flag is raised before the stop flag: a thread that sees the stop request then also
// sees that the partial file is to go.
bool request_mac_download_cancel() {
  if (!MAC_ENGINE_DOWNLOAD_ACTIVE.load()) return false;
  (void)MAC_ENGINE_DISCARD_PARTIAL.exchange(true);
  (void)MAC_ENGINE_STOP_REQUESTED.exchange(true);
  return true;
}

std::optional<std::string> plist_value(const MacTools& tools, std::string_view bundle_path, std::string_view key) {
  const std::string plist = info_plist(bundle_path);
  // Spares a PlistBuddy start, and its possible warning, for a bundle that is not there; the
  // search for installs tries up to four paths, most of them usually missing.
  std::error_code ec;
  (void)fs::status(platform::path_from_utf8(plist), ec);
  if (ec) return std::nullopt;
  return read_plist_key(tools, plist, key);
}


std::optional<MacCodexCandidate> codex_bundle_candidate(const MacTools& tools, std::string_view bundle_path) {
  // An absent identifier compares unequal, so an unreadable bundle is turned down just like
  // another product's.
  if (plist_value(tools, bundle_path, "CFBundleIdentifier") != codex_bundle_identifier) return std::nullopt;
  const auto version = plist_value(tools, bundle_path, "CFBundleVersion");
  if (!version) return std::nullopt;
  const auto build = common::parse_unsigned_decimal(*version);
  if (!build) return std::nullopt;
  return MacCodexCandidate{std::string(bundle_path), *build};
}

std::vector<MacCodexCandidate> macos_codex_candidates(const MacTools& tools) {
  // Order matters, since the first hit is preferred. With HOME=/Users/a the tries are
  // /Applications/Codex.app, /Applications/ChatGPT.app, then the same two names under
  // /Users/a/Applications.
  std::vector<std::string> bases{tools.applications_folder};
  if (const auto home = platform::env_var("HOME"); home && common::is_valid_utf8(*home)) {
    bases.push_back(fmt::format("{}/Applications", *home));
  }
  std::vector<MacCodexCandidate> candidates;
  for (const auto& base : bases) {
    for (const std::string_view name : {"Codex.app", "ChatGPT.app"}) {
      if (auto candidate = codex_bundle_candidate(tools, fmt::format("{}/{}", base, name))) {
        candidates.push_back(std::move(*candidate));
      }
    }
  }
  return candidates;
}

std::optional<MacCodexCandidate> prefer_canonical_codex_install(const MacTools& tools) {
  auto candidates = macos_codex_candidates(tools);
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() > 1) {
    std::string paths = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) paths += ", ";
      records::append_debug_quoted(paths, candidates[i].path);
    }
    paths += "]";
    TVQ_WARN(mac_sys_log, "multiple Codex-lineage installs detected, preferring canonical path candidates={}", paths);
  }
  // Position decides, not the build number: a lower build in the system's folder wins over a
  // higher one in the user's.
  return std::move(candidates.front());
}

std::optional<std::string> app_architecture(const MacTools& tools, std::string_view bundle_path) {
  // Reads the key without the look at the file that plist_value takes first; a missing bundle ends
  // as a failed PlistBuddy run.
  const auto executable = read_plist_key(tools, info_plist(bundle_path), "CFBundleExecutable");
  if (!executable) return std::nullopt;
  const auto output =
      run_mac_tool(tools, MacTool::Lipo, {"-archs", fmt::format("{}/Contents/MacOS/{}", bundle_path, *executable)});
  if (!output || output->exit_code != 0) return std::nullopt;
  const std::string text = common::utf8_lossy(output->stdout_bytes);
  const auto names = common::split_unicode_whitespace(text);
  if (names.empty()) return std::nullopt;
  // "arm64 x86_64" and "x86_64 arm64" both give "x86_64"; "arm64" alone gives "arm64".
  for (const auto name : names) {
    if (name == "x86_64") return std::string(name);
  }
  return std::string(names.front());
}

std::string escape_pattern(std::string_view text) {
  constexpr std::string_view special = "$()*+.?[]\\^{}|";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // "Codex.app" becomes "Codex\.app", so that the dot matches a dot and not just any character.
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

bool codex_running_from(const MacTools& tools, std::string_view bundle_path) {
  const fs::path given = platform::path_from_utf8(bundle_path);
  std::error_code ec;
  // Symbolic links are resolved so that the pattern holds the bundle's real location; a path that
  // cannot be resolved is used as given.
  fs::path resolved = fs::canonical(given, ec);
  if (ec) resolved = given;
  const std::string text = common::utf8_lossy(platform::path_to_utf8(resolved));
  const auto executable = plist_value(tools, text, "CFBundleExecutable");
  if (!executable) return false;
  const std::string executable_path = fmt::format("{}/Contents/MacOS/{}", text, *executable);
  // The start anchor leaves out processes that merely name the executable in an argument, such as
  // an editor. The group at the end keeps ".../MacOS/Codex" from matching ".../MacOS/CodexHelper".
  return pgrep_matches(tools, fmt::format("^{}( |$)", escape_pattern(executable_path)));
}

bool translocated_instance_running(const MacTools& tools, std::string_view bundle_path) {
  const auto name = last_component_utf8(platform::path_from_utf8(bundle_path));
  if (!name) return false;
  // A translocated app runs from a folder with a generated name, so only the bundle's own name can
  // be compared. Another bundle of the same name matches as well.
  return pgrep_matches(tools, fmt::format("/AppTranslocation/.*/{}/Contents/MacOS/", escape_pattern(*name)));
}

std::vector<std::string> mac_curl_proxy_args(const MacDownloadProxy& proxy) {
  switch (proxy.kind) {
    case MacDownloadProxy::Kind::System:
      return {};
    case MacDownloadProxy::Kind::Direct:
      // The "*" matches every host, so a proxy named in the environment is not used either.
      return {"--proxy", "", "--noproxy", "*"};
    case MacDownloadProxy::Kind::Custom:
      break;
  }
  return {"--proxy", proxy.url, "--noproxy", ""};
}

std::expected<std::string, MacEngineError> fetch_mac_text(const MacTools& tools, std::string_view url,
                                                          const MacDownloadProxy& proxy) {
  // curl would read a URL that begins with "-" as an option, and only HTTPS
  // is fetched anyway.
  if (!url.starts_with("https://")) {
    return std::unexpected(MacEngineError::io(fmt::format("refusing to fetch a URL that is not https: {}",
                                                          records::debug_quoted(url))));
  }
  std::vector<std::string> args = mac_curl_proxy_args(proxy);
  // -f turns an HTTP error status into a nonzero exit, and -S keeps curl's message despite -s. The
  // 60 seconds lie below the table's default deadline of 120, so a slow server normally ends in
  // curl's own error, not in a killed process.
  args.insert(args.end(), {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20",
                           "--max-time", "60", "--max-filesize", std::to_string(mac_text_cap_bytes),
                           std::string(url)});
  // curl's --max-filesize trusts an announced length only: a body sent
  // without one is counted here, while curl writes it, never held whole.
  auto output = run_mac_tool(tools, MacTool::Curl, args, mac_text_cap_bytes);
  // Must stand before the general branch, which would report the limit as a failed wait.
  if (!output && output.error().kind == platform::ChildError::Kind::OutputLimit) {
    return std::unexpected(MacEngineError::io(fmt::format("text response exceeded {} bytes", mac_text_cap_bytes)));
  }
  if (!output) return std::unexpected(MacEngineError::io(tool_run_error_text(tools, MacTool::Curl, output.error())));
  if (output->exit_code != 0) {
    return std::unexpected(MacEngineError::io(
        fmt::format("curl failed for {} exit={}: stderr='{}'", url, platform::exit_code_text(output->exit_code),
                    common::trim_unicode(common::utf8_lossy(output->stderr_bytes)))));
  }
  // Bytes that are not UTF-8 are refused, not replaced, so a text that is returned is exactly what
  // curl wrote.
  if (auto invalid = common::utf8_error_text(output->stdout_bytes)) {
    return std::unexpected(MacEngineError::io(std::move(*invalid)));
  }
  return std::move(output->stdout_bytes);
}

}  // namespace tvq::mac_engine
