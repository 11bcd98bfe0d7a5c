#pragma once
// A loopback HTTPS mirror of Codex's macOS update feed on a simulated macOS
// host: feeds and archives are built here, the archives hold a Codex-shaped
// bundle sealed for the stand-in codesign, zipped and signed with the
// simulated host's Ed25519 test key. The feed is fetched by Debian's curl
// (trusting the mirror's CA through CURL_CA_BUNDLE), the archives by the
// program's own client (trusting it as the extra authority). Native only:
// the stand-in ditto unpacks with Debian's unzip.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/sha256.h"
#include "src/app/windows/release_rules.h"
#include "src/app/macos/mac_update.h"
#include "src/app/core/paths.h"
#include "src/app/core/service_addresses.h"
#include "src/app/core/staging.h"
#include "src/commands/update_context.h"
#include "src/tests/simulated_macos_host.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"
#include "testing/zip_writer.h"

namespace tvq::test {

// Base64 of the Ed25519 signature of `bytes` under the key of `seed`.
inline std::string sign(std::string_view bytes, std::string_view seed = simulated_macos_update_key_seed) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                   seed.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1) {
    ADD_FAILURE() << "signing failed";
    return {};
  }
  return tvq::common::encode_base64(std::string_view(reinterpret_cast<const char*>(signature), length));
}

struct FeedItem {
  std::uint64_t build = 0;
  std::string short_version = {};
  std::string url = {};
  std::optional<std::uint64_t> length = std::nullopt;
  std::optional<std::string> signature = std::nullopt;
  std::string pub_date = "Mon, 07 Dec 2026 10:00:00 +0000";
  std::optional<std::string> minimum = std::nullopt;
};

inline std::string feed_xml(const std::vector<FeedItem>& items) {
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?>)"
                    R"(<rss version="2.0" xmlns:sparkle="urn:codex-update"><channel><title>Codex</title>)";
  for (const auto& item : items) {
    out += fmt::format("<item><title>{}</title><pubDate>{}</pubDate><sparkle:version>{}</sparkle:version>",
                       item.short_version, item.pub_date, item.build);
    out += fmt::format("<sparkle:shortVersionString>{}</sparkle:shortVersionString>", item.short_version);
    if (item.minimum) out += fmt::format("<sparkle:minimumSystemVersion>{}</sparkle:minimumSystemVersion>", *item.minimum);
    out += fmt::format(R"(<enclosure url="{}")", item.url);
    if (item.length) out += fmt::format(R"( length="{}")", *item.length);
    if (item.signature) out += fmt::format(R"( sparkle:edSignature="{}")", *item.signature);
    out += R"( type="application/octet-stream"/></item>)";
  }
  return out + "</channel></rss>";
}

class MacUpdateMirror {
 public:
  MacUpdateMirror()
      : ca_(tvq::testing::make_test_ca()),
        server_([this](const tvq::testing::HttpRequest& request) { return answer(request); }, ca_.server) {
    ca_file_ = host.root() / "test-ca.pem";
    tvq::testing::write_file(ca_file_, ca_.certificate_pem);
    host.sandbox.set_env("CURL_CA_BUNDLE", tvq::platform::path_to_utf8(ca_file_));
    tvq::testing::write_file(host.tools_folder() / "sw_vers.version", "14.5\n");
  }

  // A zip of a sealed Codex bundle as an update archive carries it. A
  // placeholder executable keeps the archives small; a real program (the
  // test child) makes one a running Codex could start from.
  std::string archive(const tvq::testing::MacBundleSpec& bundle_shape,
                      const std::optional<std::filesystem::path>& executable = std::nullopt) {
    const std::filesystem::path layout = host.root() / fmt::format("layout-{}", ++layouts_);
    const std::filesystem::path bundle =
        tvq::testing::make_mac_bundle(layout / "Codex.app", bundle_shape, executable);
    tvq::testing::seal_mac_bundle(bundle, SimulatedMacosHost::genuine_seal());
    const std::filesystem::path zip = layout.string() + ".zip";
    tvq::testing::write_zip(zip, tvq::testing::zip_entries_of_folder(layout));
    return tvq::testing::read_file(zip);
  }

  void serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // A published archive: its item, signed unless a test says otherwise.
  FeedItem publish(std::uint64_t build, const std::string& version, const tvq::testing::MacBundleSpec& bundle_shape,
                   const std::optional<std::filesystem::path>& executable = std::nullopt) {
    const std::string bytes = archive(bundle_shape, executable);
    const std::string path = fmt::format("/Codex-{}.zip", build);
    serve(path, bytes);
    return FeedItem{.build = build, .short_version = version, .url = server_.url(path), .length = bytes.size(),
                    .signature = sign(bytes)};
  }
  FeedItem publish(std::uint64_t build, const std::string& version) {
    return publish(build, version, {.version = std::to_string(build), .short_version = version});
  }
  // The same with the test child as the bundle's program.
  FeedItem publish_runnable(std::uint64_t build, const std::string& version) {
    return publish(build, version, {.version = std::to_string(build), .short_version = version},
                   tvq::testing::test_child_program());
  }
  void feed(const std::vector<FeedItem>& items) { serve("/appcast.xml", feed_xml(items)); }

  // Archives go out `chunk` bytes at a time, `pause` apart; the feed at once.
  void pace(std::size_t chunk, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    pacing_ = std::pair{chunk, pause};
  }
  void unpace() {
    std::lock_guard lock(mutex_);
    pacing_.reset();
  }

  // The installed Codex, with the test child as its program.
  std::filesystem::path install_codex(std::uint64_t build, const std::string& version) {
    return host.place_codex(host.applications() / "Codex.app",
                            {.version = std::to_string(build), .short_version = version});
  }
  std::filesystem::path installed_bundle() const { return host.applications() / "Codex.app"; }

  // Command drivers started from now on run as this host, reading this
  // mirror's feed and trusting its CA.
  void drive() {
    const std::filesystem::path settings = host.root() / "driver-macos.json";
    tvq::testing::write_file(settings,
                             nlohmann::json{{"stateFolder", tvq::platform::path_to_utf8(host.root())},
                                            {"caBundle", tvq::platform::path_to_utf8(ca_file_)},
                                            {"releaseBase", std::string(simulated_macos_release_base)},
                                            {"appcastUrl", server_.url("/appcast.xml")},
                                            {"releaseMirror", authority()},
                                            {"fileDialog", nullptr}}
                                 .dump());
    host.sandbox.set_env("TVQ_DRIVER_SIMULATED_MACOS", tvq::platform::path_to_utf8(settings));
  }

  tvq::app::MacUpdateEnv env() {
    return tvq::app::MacUpdateEnv{
        .tools = host.state->mac_tools,
        .source = {.appcast_url = server_.url("/appcast.xml"),
                   .public_key = std::string(simulated_macos_update_public_key)},
        .proxy = tvq::mac_engine::MacDownloadProxy::direct(),
        .extra_ca_file = ca_file_,
        .check_architecture =
            [](bool x64) {
              return tvq::commands::check_package_architecture(
                  tvq::app::HostInfo::make(tvq::app::Platform::Macos, tvq::app::Arch::Arm64), x64, [] { return false; });
            },
        .on_progress = [this](std::uint64_t done, std::uint64_t total, const std::string&) {
          progress.emplace_back(done, total);
        },
        .cancel = &cancel,
        .free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); },
    };
  }

  // An older release as the code-hosting service lists it (newest first,
  // one page), its assets and a "SHA256SUMS-macos.txt" naming their
  // digests; the listing and the downloads come from this server.
  void publish_release(const std::string& version, const std::vector<std::pair<std::string, std::string>>& assets) {
    const std::string tag = "codex-app-" + version;
    const std::string repo(tvq::app::release_mirror_repository);
    const auto download = [&](const std::string& name) { return fmt::format("/{}/releases/download/{}/{}", repo, tag, name); };
    nlohmann::json listed = nlohmann::json::array();
    std::string sums;
    for (const auto& [name, bytes] : assets) {
      const std::string digest = tvq::common::sha256_hex(bytes).value();
      listed.push_back({{"name", name},
                        {"browser_download_url", server_.url(download(name))},
                        {"size", bytes.size()},
                        {"digest", "sha256:" + digest}});
      sums += fmt::format("{}  {}\n", digest, name);
      serve(download(name), bytes);
    }
    listed.push_back({{"name", "SHA256SUMS-macos.txt"},
                      {"browser_download_url", server_.url(download("SHA256SUMS-macos.txt"))},
                      {"size", sums.size()},
                      {"digest", nullptr}});
    serve(download("SHA256SUMS-macos.txt"), sums);
    const nlohmann::json release = {{"tag_name", tag},
                                    {"draft", false},
                                    {"prerelease", false},
                                    {"published_at", "2026-01-02T03:04:05Z"},
                                    {"assets", listed}};
    serve(fmt::format("/repos/{}/releases/tags/{}", repo, tag), release.dump());
    releases_.insert(releases_.begin(), release);
    serve(fmt::format("/repos/{}/releases?per_page=100", repo), releases_.dump());
  }
  // "127.0.0.1:<port>": where the release listing is asked.
  std::string authority() const { return fmt::format("127.0.0.1:{}", server_.port()); }

  // What a bundle swap may leave behind: install journals, and anything
  // beside "Codex.app" in the applications folder (a previous bundle, the
  // staging folder).
  std::vector<std::string> swap_leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    const auto data = tvq::app::manager_data_dir();
    if (data) {
      for (const auto& entry : std::filesystem::directory_iterator(*data / "install-transactions", ec)) {
        out.push_back("journal " + tvq::platform::path_to_utf8(entry.path().filename()));
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(host.applications(), ec)) {
      const std::string name = tvq::platform::path_to_utf8(entry.path().filename());
      if (name != "Codex.app") out.push_back(name);
    }
    return out;
  }

  std::size_t requests(const std::string& path) const { return server_.count(path); }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Every file of the download cache, by name and content.
  std::map<std::string, std::string> cache() const {
    std::map<std::string, std::string> out;
    const auto root = tvq::app::staging_root();
    std::error_code ec;
    if (!root) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*root, ec)) {
      if (entry.is_regular_file()) {
        out[std::filesystem::relative(entry.path(), *root).string()] = tvq::testing::read_file(entry.path());
      }
    }
    return out;
  }

  SimulatedMacosHost host;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::atomic<bool> cancel{false};

 private:
  tvq::testing::HttpReply answer(const tvq::testing::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(request.target);
    if (found == files_.end()) return tvq::testing::HttpReply{404, "missing"};
    tvq::testing::HttpReply reply{200, found->second};
    if (pacing_ && request.target != "/appcast.xml") {
      reply.chunk = pacing_->first;
      reply.chunk_pause = pacing_->second;
    }
    return reply;
  }

  tvq::testing::TestCa ca_;
  std::filesystem::path ca_file_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::optional<std::pair<std::size_t, std::chrono::milliseconds>> pacing_;
  int layouts_ = 0;
  nlohmann::json releases_ = nlohmann::json::array();
  tvq::testing::LoopbackHttpsServer server_;
};

// The archives come through the program's own client, which trusts the
// mirror's CA only as the run's further authority, while this lives.
class TrustedMirrorCa {
 public:
  explicit TrustedMirrorCa(const std::filesystem::path& ca) : before_(tvq::app::service_addresses()) {
    auto addresses = before_;
    addresses.extra_ca_file = ca;
    tvq::app::install_test_service_addresses(std::move(addresses));
  }
  ~TrustedMirrorCa() { tvq::app::install_test_service_addresses(before_); }
  TrustedMirrorCa(const TrustedMirrorCa&) = delete;
  TrustedMirrorCa& operator=(const TrustedMirrorCa&) = delete;

 private:
  tvq::app::ServiceAddresses before_;
};

}  // namespace tvq::test
