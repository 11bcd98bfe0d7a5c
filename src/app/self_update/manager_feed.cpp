/*
 * Reads the feed's JSON into typed records and decides whether it holds an update for this host.
 * Reading goes in two stages: the outer document first, with the platform entries left as raw
 * JSON, then the single entry that select_offer needs. The key from feed_platform_key is what that
 * lookup expects. Expected failures come back as texts, and having no update is a success with an
 * empty value.
 */
#include "src/app/self_update/manager_feed.h"

#include <fmt/format.h>

#include "records/record_reader.h"
#include "src/app/core/semver.h"

namespace tvq::records {

// The schemas bind JSON names to members for the record reader. They have to stand before the
// functions below, whose read calls use these specialisations.
template <>
struct RecordSchema<app::ManagerFeedPackage> {
  static constexpr std::string_view name = "struct ManagerFeedPackage";
  static constexpr std::array fields = {
      field<&app::ManagerFeedPackage::url>("url", ReadRule::required),
      field<&app::ManagerFeedPackage::signature>("signature", ReadRule::required),
  };
};

template <>
struct RecordSchema<app::ManagerFeed> {
  static constexpr std::string_view name = "struct ManagerFeed";
  // A feed without notes or a date still reads; one without a version or the platforms object is
  // refused as a whole.
  static constexpr std::array fields = {
      field<&app::ManagerFeed::version>("version", ReadRule::required),
      field<&app::ManagerFeed::notes>("notes", ReadRule::optional_default_absent),
      field<&app::ManagerFeed::pub_date>("pub_date", ReadRule::optional_default_absent),
      field<&app::ManagerFeed::platforms>("platforms", ReadRule::required),
  };
};

}  // namespace tvq::records

namespace tvq::app {

std::expected<ManagerFeed, std::string> read_manager_feed(std::string_view text) {
  auto feed = records::read_record_text<ManagerFeed>(text);
  if (!feed) return std::unexpected(fmt::format("invalid manager feed: {}", feed.error().message));
  return std::move(*feed);
}

std::optional<std::string> feed_platform_key(const HostInfo& host) {
  std::string_view os;
  switch (host.platform) {
    case Platform::Windows:
      os = "windows";
      break;
    case Platform::Macos:
      os = "darwin";
      break;
    case Platform::Linux:
      os = "linux";
      break;
    case Platform::Unknown:
      // Leaves at once because no system name was set; past this switch `os` is filled for each
      // listed platform.
      return std::nullopt;
  }
  switch (host.arch) {
    case Arch::X64:
      return fmt::format("{}-x86_64", os);
    case Arch::Arm64:
      return fmt::format("{}-aarch64", os);
    case Arch::Unknown:
      break;
  }
  return std::nullopt;
}

std::expected<std::optional<ManagerOffer>, std::string> select_offer(const ManagerFeed& feed,
                                                                     std::string_view current_version,
                                                                     std::string_view platform) {
  const auto offered = parse_semver(feed.version);
  if (!offered) return std::unexpected(fmt::format("invalid version in the manager feed: {:?}", feed.version));
  const auto current = parse_semver(current_version);
  if (!current) return std::unexpected(fmt::format("invalid current version: {:?}", current_version));
  // An equal version is no update either: feed 1.2.0 against current 1.2.0 gives an empty offer.
  // This stands before the package lookup, so an up-to-date manager does not fail on a feed that
  // lacks its platform.
  if (compare_semver(*offered, *current) <= 0) return std::optional<ManagerOffer>{};
  const auto entry = feed.platforms.find(std::string(platform));
  if (entry == feed.platforms.end()) {
    return std::unexpected(fmt::format("the manager feed has no package for {}", platform));
  }
  // Only now is the entry checked for its url and signature, so damage in it surfaces only when it
  // would be used.
  auto package = records::read_record_value<ManagerFeedPackage>(entry->second);
  if (!package) {
    return std::unexpected(
        fmt::format("invalid manager feed entry for {}: {}", platform, package.error().message));
  }
  return ManagerOffer{feed.version, std::string(current_version), feed.notes, std::move(*package)};
}

}  // namespace tvq::app
