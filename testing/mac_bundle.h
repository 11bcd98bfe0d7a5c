#pragma once
// Codex app bundles for tests of the macOS engine: real folder trees with
// real XML Info.plist files, and the seal that the stand-in codesign and
// spctl (testing/programs/stand_in_mac_tool.cpp) check. The seal holds a
// digest of every other file and link of the bundle, so a changed or added
// file or link breaks it as it would break a real signature.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"

namespace tvq::testing {

// The seal's place inside a bundle.
inline std::filesystem::path mac_seal_file(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "_CodeSignature" / "CodeResources";
}

// SHA-256 over every regular file and symbolic link of the bundle but the
// seal, in name order: each relative name, a NUL, then a file's size, a NUL
// and its bytes, or "link", a NUL and the link's target. A link is sealed as
// what it says, never followed, as a real signature seals it.
inline std::string mac_bundle_digest(const std::filesystem::path& bundle) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, fs::path>> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (!(fs::is_regular_file(status) || fs::is_symlink(status)) || it->path() == mac_seal_file(bundle)) continue;
    entries.emplace_back(it->path().lexically_relative(bundle).generic_string(), it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const auto& [name, path] : entries) {
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      all += name + '\0' + "link" + '\0' + fs::read_symlink(path, ec).generic_string();
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    all += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  }
  return common::sha256_hex(all).value_or("");
}

inline std::string plist_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

struct MacBundleSpec {
  std::optional<std::string> identifier = "com.openai.codex";
  std::optional<std::string> version = "42";  // CFBundleVersion
  std::optional<std::string> short_version = "1.0.0";
  std::optional<std::string> executable = "Codex";
  // Recorded beside the executable for the stand-in lipo; nothing writes
  // no record.
  std::optional<std::string> architectures = "arm64";
  // LSMinimumSystemVersion as a top-level string; nothing writes the key
  // only inside a nested dictionary, where no top-level reader finds it.
  std::optional<std::string> minimum_system_version = std::nullopt;
};

// Writes Contents/Info.plist (only the keys given), the executable
// (a placeholder file, unless `executable_source` names a program to copy)
// and its architectures.
inline std::filesystem::path make_mac_bundle(const std::filesystem::path& bundle, const MacBundleSpec& spec = {},
                                             const std::optional<std::filesystem::path>& executable_source = {}) {
  namespace fs = std::filesystem;
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::string keys;
  const auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) keys += "\t<key>" + std::string(key) + "</key>\n\t<string>" + plist_escaped(*value) + "</string>\n";
  };
  add("CFBundleExecutable", spec.executable);
  add("CFBundleIdentifier", spec.identifier);
  add("CFBundleShortVersionString", spec.short_version);
  add("CFBundleVersion", spec.version);
  const std::string minimum =
      spec.minimum_system_version
          ? "\t<key>LSMinimumSystemVersion</key>\n\t<string>" + plist_escaped(*spec.minimum_system_version) +
                "</string>\n"
          : "\t<key>LSMinimumSystemVersion</key>\n\t<dict>\n\t\t<key>CFBundleVersion</key>\n"
            "\t\t<string>nested</string>\n\t</dict>\n";
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
      << minimum << keys << "</dict>\n</plist>\n";
  if (spec.executable) {
    const fs::path executable = bundle / "Contents" / "MacOS" / *spec.executable;
    if (executable_source) {
      fs::copy_file(*executable_source, executable, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(executable, std::ios::binary) << "not a real executable";
    }
    if (spec.architectures) {
      std::ofstream(fs::path(executable).concat(".archs"), std::ios::binary) << *spec.architectures;
    }
  }
  std::ofstream(bundle / "Contents" / "Resources.txt", std::ios::binary) << "resources";
  return bundle;
}

// What the stand-ins report for a sealed bundle.
struct MacSeal {
  // TeamIdentifier's value in codesign's description; nothing leaves the
  // line out.
  std::optional<std::string> team;
  std::string line_end = "\n";
  int spctl_exit = 0;
  std::string spctl_stderr = "accepted\nsource=Notarized Developer ID";
};

// Seals the bundle as it is now.
inline void seal_mac_bundle(const std::filesystem::path& bundle, const MacSeal& seal) {
  std::filesystem::create_directories(mac_seal_file(bundle).parent_path());
  const nlohmann::json record = {{"digest", mac_bundle_digest(bundle)},
                                 {"team", seal.team ? nlohmann::json(*seal.team) : nlohmann::json(nullptr)},
                                 {"line_end", seal.line_end},
                                 {"spctl", {{"exit", seal.spctl_exit}, {"stderr", seal.spctl_stderr}}}};
  std::ofstream(mac_seal_file(bundle), std::ios::binary) << record.dump();
}

}  // namespace tvq::testing
