// Damaged packages, archives and manifests in bulk: every reader must answer
// with a value (an error or nothing), never crash, hang or throw. The seeds
// are fixed, so a failure replays exactly; the sanitizers catch memory
// faults that a wrong answer alone would not show.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/msix.h"
#include "codex-win-engine/tests/asar_fixture.h"
#include "common/zip_reader.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace package_mutation_test {

namespace {

namespace we = tvq::win_engine;
using tvq::common::zip::ZipArchive;
using tvq::testing::ZipWriterEntry;

// Starts out valid for each of the parsers: full identity, entity, resource id, framework
// dependency and executable. Light damage therefore often gets past the first checks and reaches
// the later code.
const std::string manifest_text =
    R"(<?xml version="1.0" encoding="utf-8"?><Package xmlns="urn:a" xmlns:uap="urn:b">)"
    R"(<Identity Name="OpenAI.Codex" Publisher="CN=A &amp; B" Version="26.1.0.0" ProcessorArchitecture="x64" ResourceId="x"/>)"
    R"(<Dependencies><PackageDependency Name="Microsoft.VCLibs.140.00" MinVersion="14.0"/></Dependencies>)"
    R"(<Applications><Application Id="App" Executable="app\Codex.exe"/></Applications></Package>)";

// Serves in three roles: as an entry inside the zip seeds, as a file of its own on disk, and as
// the source of the header bytes in the last test.
const std::string codex_asar = we::testing::asar_with_package_json(
    we::testing::package_json_text("openai-codex-electron", "26.1.0"), "padding before the file");

// One random change: flip bits, write a boundary value (which hits sizes,
// counts and offsets), cut the end, or cut, repeat or insert a run.
std::string mutate(std::string bytes, std::mt19937& random) {
  // One to four changes. The loop also stops once a cut has emptied the text, because the modulo
  // by bytes.size() below would then divide by zero.
  const int changes = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < changes && !bytes.empty(); ++i) {
    const std::size_t at = random() % bytes.size();
    switch (random() % 6) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1: {
        static constexpr std::array<unsigned char, 6> values = {0x00, 0xFF, 0x7F, 0x80, 0x04, '{'};
        // Clamped to what is left, since the loop writes by index: with 10 bytes and at = 7, at
        // most 3 are overwritten. The length stays the same, so the fields behind it keep their
        // places.
        const std::size_t run = std::min<std::size_t>(1 + random() % 8, bytes.size() - at);
        const char value = static_cast<char>(values[random() % values.size()]);
        for (std::size_t k = 0; k < run; ++k) bytes[at + k] = value;
        break;
      }
      case 2:
        // Keeps the bytes before `at`; with at = 0 nothing remains and the loop ends.
        bytes.resize(at);
        break;
      case 3:
        // erase stops at the end by itself, so the count needs no clamp. The bytes behind it move
        // forward, which makes stored offsets point to the wrong place.
        bytes.erase(at, 1 + random() % 16);
        break;
      case 4:
        // substr copies the run first, so the insertion does not read from the string it is
        // changing. The run appears twice in a row.
        bytes.insert(at, bytes.substr(at, 1 + random() % 32));
        break;
      default:
        bytes.insert(at, std::string(1 + random() % 8, static_cast<char>(random())));
        break;
    }
  }
  return bytes;
}

// Takes each entry through both ways of reading, piece by piece and whole. Most results are thrown
// away: the damage may or may not matter, and only a crash, hang or exception would be wrong. A
// refused archive must still say why.
void read_every_entry(const std::string& bytes) {
  auto archive = ZipArchive::open_bytes(bytes);
  if (!archive) {
    EXPECT_FALSE(archive.error().message.empty());
    return;
  }
  // At most 64 entries and 1 << 20 (1048576) bytes per read, so a damaged count or size cannot
  // make one seed run for long.
  for (std::size_t i = 0; i < archive->entries().size() && i < 64; ++i) {
    auto reader = archive->open_entry(i);
    // One unreadable entry does not end the walk; the ones after it are still tried.
    if (!reader) continue;
    if (reader->skip(3)) (void)reader->read_exact(5);
    (void)reader->read_rest(1 << 20);
    (void)archive->read_entry(i, 1 << 20);
  }
}

TEST(PackageMutation, ZipArchivesNeverCrashTheReader) {
  // Between them the seeds cover stored and deflated data, zip64 records, a backslash in a name
  // and a name with a NUL. That name is given its length, 4, because a plain literal would end at
  // the NUL.
  const std::vector<std::string> seeds = {
      tvq::testing::make_zip({{.name = "AppxManifest.xml", .data = manifest_text, .deflate = true},
                              {.name = "resources/app.asar", .data = codex_asar},
                              {.name = std::string("n\0ul", 4), .data = std::string(3000, 'z'), .deflate = true}}),
      tvq::testing::make_zip({{.name = "AppxManifest.xml", .data = manifest_text},
                              {.name = "Resources\\App.asar", .data = codex_asar, .deflate = true}},
                             {.zip64 = true}),
  };
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    std::mt19937 random(seed);
    SCOPED_TRACE(seed);
    // Even seeds damage the first archive and odd seeds the zip64 one, 1000 rounds each.
    read_every_entry(mutate(seeds[seed % seeds.size()], random));
    // Stops at the first bad seed, whose number SCOPED_TRACE has already put into the message.
    if (HasFailure()) return;
  }
}

TEST(PackageMutation, MsixPackagesAndAsarArchivesOnDiskYieldValues) {
  tvq::testing::Sandbox sandbox;
  tvq::testing::LogCapture log;  // the readable ones log their identity
  const auto package = sandbox.root() / "Codex.msix";
  const auto archive = sandbox.root() / "app.asar";
  const std::string seed_package =
      tvq::testing::make_zip({{.name = "AppxManifest.xml", .data = manifest_text, .deflate = true},
                              {.name = "resources/app.asar", .data = codex_asar, .deflate = true}});
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    std::mt19937 random(seed);
    SCOPED_TRACE(seed);
    tvq::testing::write_file(package, mutate(seed_package, random));
    if (auto identity = we::read_msix_identity(package); !identity) {
      EXPECT_FALSE(identity.error().text.empty());
    }
    (void)we::read_msix_dependencies(package);
    (void)we::read_msix_app_version(package);

    // Draws from the same generator after the package, so replaying the archive damage of one seed
    // needs the package mutation to run first.
    tvq::testing::write_file(archive, mutate(codex_asar, random));
    (void)we::read_asar_package_json(archive);
    if (HasFailure()) return;
  }
}

TEST(PackageMutation, AsarHeadersAndManifestTextsYieldValues) {
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    std::mt19937 random(seed);
    SCOPED_TRACE(seed);
    // Skips the 8 bytes of size words at the front of an asar, so the damage falls on the header
    // itself. substr shortens the 120 if less is left.
    const std::string header = mutate(codex_asar.substr(8, 120), random);
    if (auto value = we::find_json_object(header)) (void)we::asar_package_json_span(*value);

    const std::string text = mutate(manifest_text, random);
    // The second call gets only what the first accepted: damaged but parseable values, such as a
    // version with a flipped digit, reach the name builder this way.
    if (auto identity = we::parse_appx_manifest(text)) (void)we::msix_package_full_name(*identity);
    if (auto dependencies = we::parse_appx_dependencies(text)) (void)we::framework_dependencies(*dependencies);
    (void)we::appx_entry_executable(text);
    if (HasFailure()) return;
  }
}

}  // namespace

}  // namespace package_mutation_test
