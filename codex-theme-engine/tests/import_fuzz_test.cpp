// A bounded, seeded random-input run of whole packages through the import:
// valid packages with their headers, sizes, offsets, counts, methods, flags,
// zip64 fields and names mutated must end in a skin or a theme-package
// error, never a crash or a hang (the test build runs under ASan+UBSan),
// with nothing outside the store touched and no working folder left in it.
// Replay a failure with TVQ_FUZZ_SEED=<seed printed by the run>.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "codex-theme-engine/src/import.h"
#include "codex-theme-engine/tests/import_fixture.h"
#include "testing/zip_writer.h"

namespace import_fuzz_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;
using tvq::testing::ZipWriterEntry;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> seed_packages() {
  auto skin = skin_entries("fuzz");
  skin.push_back(zip_folder("assets/"));
  skin.push_back(zip_file("assets/a.txt", "asset"));
  auto deflated = skin;
  for (auto& entry : deflated) entry.deflate = true;
  deflated.push_back({.name = "big.txt", .data = std::string(5000, 'b'), .deflate = true});
  return {tvq::testing::make_zip(skin), tvq::testing::make_zip(deflated),
          tvq::testing::make_zip(deflated, {.zip64 = true}), tvq::testing::make_zip(skin, {.comment = "PK\5\6"})};
}

// Where a record with `signature` starts.
std::vector<std::size_t> records(const std::string& bytes, std::string_view signature) {
  std::vector<std::size_t> found;
  for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) found.push_back(at);
  return found;
}

void put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t interesting(std::mt19937_64& rng) {
  static constexpr std::uint64_t values[] = {0,          1,          2,           8,         12,        46,
                                             0x7F,       0x800,      0xFFFF,      0x10000,   52'428'801,
                                             104'857'600, 104'857'601, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF,
                                             1ull << 32, 1ull << 63,  UINT64_MAX};
  if (rng() % 4 == 0) return rng();
  return values[rng() % std::size(values)];
}

// Field offsets (and widths) inside each record kind: sizes, offsets, name
// and extra lengths, counts, methods, flags, disks.
struct Field {
  int offset;
  int width;
};
constexpr Field central_fields[] = {{5, 1}, {8, 2}, {10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2},
                                    {30, 2}, {32, 2}, {34, 2}, {38, 4}, {42, 4}, {46, 8}, {54, 8}, {62, 8}};
constexpr Field local_fields[] = {{6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}, {30, 8}};
constexpr Field end_fields[] = {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}};
constexpr Field zip64_end_fields[] = {{16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8}};
constexpr Field zip64_locator_fields[] = {{4, 4}, {8, 8}, {16, 4}};

template <std::size_t N>
void mutate_record(std::string& bytes, std::mt19937_64& rng, std::string_view signature, const Field (&fields)[N]) {
  const auto starts = records(bytes, signature);
  if (starts.empty()) return;
  const std::size_t at = starts[rng() % starts.size()];
  const Field field = fields[rng() % N];
  put(bytes, at + field.offset, interesting(rng), field.width);
}

// A name byte becomes a separator, a dot, a colon, a NUL or a drive letter.
void mutate_name(std::string& bytes, std::mt19937_64& rng) {
  const auto starts = records(bytes, "PK\1\2");
  if (starts.empty()) return;
  const std::size_t at = starts[rng() % starts.size()];
  if (at + 46 > bytes.size()) return;
  const std::size_t length = static_cast<unsigned char>(bytes[at + 28]) | (static_cast<unsigned char>(bytes[at + 29]) << 8);
  if (length == 0 || at + 46 + length > bytes.size()) return;
  static constexpr char replacements[] = {'/', '\\', '.', ':', '\0', 'C', '\xff'};
  bytes[at + 46 + rng() % length] = replacements[rng() % std::size(replacements)];
  if (rng() % 3 == 0) {
    // Also in the local header, so the names agree.
    const auto locals = records(bytes, "PK\3\4");
    if (locals.empty()) return;
    const std::size_t in_local = locals[rng() % locals.size()] + 30 + rng() % length;
    if (in_local < bytes.size()) bytes[in_local] = '.';
  }
}

std::string mutate(std::string bytes, std::mt19937_64& rng) {
  for (int round = 1 + static_cast<int>(rng() % 3); round > 0 && !bytes.empty(); --round) {
    switch (rng() % 9) {
      case 0: mutate_record(bytes, rng, "PK\1\2", central_fields); break;
      case 1: mutate_record(bytes, rng, "PK\3\4", local_fields); break;
      case 2: mutate_record(bytes, rng, "PK\5\6", end_fields); break;
      case 3: mutate_record(bytes, rng, "PK\6\6", zip64_end_fields); break;
      case 4: mutate_record(bytes, rng, "PK\6\7", zip64_locator_fields); break;
      case 5: mutate_name(bytes, rng); break;
      case 6: bytes[rng() % bytes.size()] = static_cast<char>(rng()); break;
      case 7: bytes.resize(rng() % bytes.size()); break;
      default: bytes.insert(rng() % bytes.size(), std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
    }
  }
  return bytes;
}

std::uint64_t run_seed() {
  if (const char* given = std::getenv("TVQ_FUZZ_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32);
}

class PackageImportFuzz : public PackageImport {};

TEST_F(PackageImportFuzz, MutatedPackagesInstallOrAreRefused) {
  const std::uint64_t seed = run_seed();
  std::cout << "package import fuzz seed: " << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto seeds = seed_packages();
  const fs::path path = sandbox.root() / "packages" / "fuzz.codexskin";
  fs::create_directories(path.parent_path());
  const auto outside = [&] {
    auto entries = outside_store();
    std::erase_if(entries, [](const auto& entry) { return entry.first.starts_with("packages"); });
    return entries;
  };
  fs::create_directories(store);
  const auto before = outside();

  // At least a hundred packages however slow the machine, then until the
  // time is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int runs = 0, installed_count = 0;
  for (; runs < 3000 && (runs < 100 || std::chrono::steady_clock::now() < deadline); ++runs) {
    tvq::testing::write_file(path, mutate(seeds[rng() % seeds.size()], rng));
    const auto result = import_theme_package(path, store);
    if (result) {
      ++installed_count;
      ASSERT_TRUE(is_valid_theme_id(result->id)) << "seed " << seed << " run " << runs;
      ASSERT_EQ(result->dir, store / result->id);
    } else {
      ASSERT_EQ(result.error().kind, ThemeEngineError::Kind::ThemePackage) << "seed " << seed << " run " << runs;
      ASSERT_FALSE(result.error().message.empty());
    }
    ASSERT_EQ(store_leftovers(), std::vector<std::string>{}) << "seed " << seed << " run " << runs;
    for (const auto& id : installed()) fs::remove_all(store / id);
  }
  EXPECT_EQ(outside(), before) << "seed " << seed;
  std::cout << runs << " packages, " << installed_count << " installed" << std::endl;
}

}  // namespace

}  // namespace import_fuzz_test
