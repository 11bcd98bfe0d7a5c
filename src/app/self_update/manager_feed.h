#pragma once
// The manager's own update feed: one JSON document naming the newest
// version, its notes and, per platform, the package address and its minisign
// signature (Base64 of the signature file). The README describes it.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/core/host.h"

namespace tvq::app {

struct ManagerFeedPackage {
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

struct ManagerFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Entries are read only for the platform asked about, so a damaged entry
  // for another platform does not stop this one.
  nlohmann::json::object_t platforms;
};

// The feed text; failures are English texts naming the fault.
std::expected<ManagerFeed, std::string> read_manager_feed(std::string_view text);

// "linux-x86_64", "windows-aarch64", "darwin-x86_64"...; nothing for a host
// the feed cannot serve.
std::optional<std::string> feed_platform_key(const HostInfo& host);

// What the feed offers to a manager of `current_version` on `platform`.
struct ManagerOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  ManagerFeedPackage package;
};

// Nothing when the feed's version is not newer than `current_version`.
// A newer version without a readable package entry for `platform` is a
// failure.
std::expected<std::optional<ManagerOffer>, std::string> select_offer(const ManagerFeed& feed,
                                                                     std::string_view current_version,
                                                                     std::string_view platform);

}  // namespace tvq::app
