#pragma once
// Small skin folders made by the tests: a manifest, texts, and files of a
// given size (sparse where the file system allows, so 24 MiB cost nothing).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/sandbox.h"

namespace tvq::theme::testing {

class SkinFolder {
 public:
  explicit SkinFolder(std::filesystem::path dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(std::string_view relative) const { return dir_ / relative; }

  // theme.json as compact JSON text of `manifest`.
  SkinFolder& manifest(const nlohmann::json& manifest) { return text("theme.json", manifest.dump()); }
  SkinFolder& text(std::string_view relative, std::string_view content) {
    tvq::testing::write_file(dir_ / relative, content);
    return *this;
  }
  SkinFolder& sized(std::string_view relative, std::uint64_t bytes) {
    const auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
    return *this;
  }
  SkinFolder& folder(std::string_view relative) {
    std::filesystem::create_directories(dir_ / relative);
    return *this;
  }

 private:
  std::filesystem::path dir_;
};

// The smallest skin that loads: schema 2, an id and the default style sheet.
inline nlohmann::json minimal_manifest(std::string_view id = "aurora") {
  return {{"schemaVersion", 2}, {"id", id}};
}

// A skin that loads, in `folder`: the smallest manifest with `extra` merged
// in, and a style sheet.
inline SkinFolder loadable_skin(const std::filesystem::path& folder, std::string_view id,
                                const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json manifest = minimal_manifest(id);
  manifest.update(extra);
  SkinFolder made(folder);
  made.manifest(manifest).text("theme.css", "body{}");
  return made;
}

}  // namespace tvq::theme::testing
