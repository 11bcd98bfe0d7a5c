// A bounded, seeded random-input run over the skin folder reader: mutated
// manifests and random folder shapes must give a skin or a theme-package
// error, never a crash or a hang (the test build runs under ASan+UBSan).
// Replay a failure with TVQ_FUZZ_SEED=<seed printed by the run>.
//
// The same entry point serves libFuzzer: link this file with
// -fsanitize=fuzzer and a main-less gtest to explore further.

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace theme_json_fuzz_test {

using namespace tvq::theme;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch_skin() {
  static const fs::path dir = [] {
    const fs::path made = tvq::testing::make_temp_dir("tvq-skin-fuzz") / "skin";
    tvq::theme::testing::SkinFolder(made)
        .text("theme.css", "body{}")
        .text("chrome.html", "<b></b>")
        .sized("assets/bg.png", 10)
        .sized("v/intro.mp4", 10)
        .sized("p/1.png", 10);
    return made;
  }();
  return dir;
}

// Whatever happens, the answer is a skin or a theme-package error.
void check_loads_or_refuses(const fs::path& dir) {
  const auto loaded = load_theme(dir);
  if (!loaded) {
    ASSERT_EQ(loaded.error().kind, ThemeEngineError::Kind::ThemePackage);
    ASSERT_FALSE(loaded.error().message.empty());
  } else {
    ASSERT_TRUE(is_valid_theme_id(loaded->manifest.id));
  }
}

const json seed_manifest = json::parse(R"json({
  "schemaVersion": 2, "id": "fuzz", "name": "Fuzz", "description": "d",
  "colors": {"background": "#000", "accent": "rgb(1,2,3)"}, "strings": {"hello": "hi"},
  "css": "theme.css", "chrome": "chrome.html", "assets": {"bg": "assets/bg.png"},
  "motionAssets": {"intro-video": "v/intro.mp4"}, "codexTheme": {"dark": {}},
  "author": {"name": "me"}, "appearance": "dark", "tags": ["a"], "previews": ["p/1.png"],
  "version": "1", "codexVerified": "2", "license": "MIT"})json");

json random_value(std::mt19937_64& rng, int depth = 0) {
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<std::int64_t>(rng());
    case 3: return std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 600) - 300);
    case 4: return std::string(rng() % 3 == 0 ? "../x.png" : "assets/bg.png");
    case 5: return std::string(rng() % 200, static_cast<char>('a' + rng() % 26));
    case 6: {
      json array = json::array();
      for (int i = static_cast<int>(rng() % 4); i > 0; --i) array.push_back(random_value(rng, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
        object["k" + std::to_string(rng() % 5)] = random_value(rng, depth + 1);
      }
      return object;
    }
  }
}

// A structural mutation: some member, at the top or one level down, gets a
// value of a random type.
std::string structure_mutation(std::mt19937_64& rng) {
  json manifest = seed_manifest;
  auto it = manifest.begin();
  std::advance(it, static_cast<long>(rng() % manifest.size()));
  if (it->is_object() && !it->empty() && rng() % 2 == 0) {
    auto inner = it->begin();
    std::advance(inner, static_cast<long>(rng() % it->size()));
    *inner = random_value(rng);
  } else {
    *it = random_value(rng);
  }
  return manifest.dump();
}

std::string byte_mutation(std::mt19937_64& rng) {
  std::string text = seed_manifest.dump();
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 7) {
      case 0: text[at] = static_cast<char>(rng()); break;  // any byte, invalid UTF-8 included
      case 1: text.insert(at, 1, static_cast<char>(0x80 + rng() % 0x80)); break;
      case 2: text.erase(at, rng() % 8); break;
      case 3: text.insert(at, text.substr(at, rng() % 16)); break;
      case 4: text.insert(at, "123456789012345678901234567890e999"); break;
      case 5: text.resize(at); break;
      default: text.insert(at, std::string(120 + rng() % 20, '[')); break;  // around the nesting limit
    }
  }
  return text;
}

// Random folder shapes around a fixed manifest: files missing, folders
// where files belong, links that loop or lead nowhere.
void random_folder(std::mt19937_64& rng, const fs::path& dir, bool links) {
  fs::remove_all(dir);
  tvq::theme::testing::SkinFolder skin(dir);
  skin.manifest(seed_manifest);
  for (const char* name : {"theme.css", "chrome.html", "assets/bg.png", "v/intro.mp4", "p/1.png"}) {
    switch (rng() % 6) {
      case 0: break;  // missing
      case 1: skin.folder(name); break;
      case 2: skin.sized(name, 0); break;
      case 3: skin.sized(name, rng() % 3'000'000); break;
      case 4: skin.text(name, std::string(1, static_cast<char>(rng()))); break;
      default:
        if (links) {
          fs::create_directories((dir / name).parent_path());
          tvq::testing::make_symlink(rng() % 2 ? dir / name : dir / "nowhere", dir / name, false);
        }
        break;
    }
  }
}

std::uint64_t run_seed() {
  if (const char* given = std::getenv("TVQ_FUZZ_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvq::testing::write_file(scratch_skin() / "theme.json", std::string(reinterpret_cast<const char*>(data), size));
  check_loads_or_refuses(scratch_skin());
  return 0;
}

TEST(ThemeJsonFuzz, MutatedManifestsAndFolderShapes) {
  const std::uint64_t seed = run_seed();
  std::cout << "theme.json fuzz seed=" << seed << " (replay with TVQ_FUZZ_SEED)\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 400; ++i) {
    const std::string text = i % 2 == 0 ? byte_mutation(rng) : structure_mutation(rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (HasFatalFailure()) {
      ADD_FAILURE() << "seed=" << seed << " input=" << text;
      return;
    }
  }
  const fs::path shapes = scratch_skin().parent_path() / "shapes";
  const bool links = tvq::testing::make_symlink(shapes, scratch_skin().parent_path() / "probe-link", true);
  for (int i = 0; i < 100; ++i) {
    random_folder(rng, shapes, links);
    check_loads_or_refuses(shapes);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "seed=" << seed << " folder shape " << i;
      return;
    }
  }
  fs::remove_all(scratch_skin().parent_path());
}

}  // namespace theme_json_fuzz_test
