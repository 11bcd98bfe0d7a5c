#pragma once
// Packages built in the test with the test zip writer, a store inside a
// fresh sandbox, and a snapshot of the whole sandbox that shows an import
// touched nothing outside the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codex-theme-engine/src/import.h"
#include "codex-theme-engine/src/theme.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace tvq::theme::testing {

inline tvq::testing::ZipWriterEntry zip_file(std::string name, std::string data) {
  return {.name = std::move(name), .data = std::move(data)};
}

inline tvq::testing::ZipWriterEntry zip_folder(std::string name) { return {.name = std::move(name)}; }

// theme.json and the default style sheet of a skin that loads.
inline std::vector<tvq::testing::ZipWriterEntry> skin_entries(std::string_view id, std::string_view name = "Aurora") {
  const std::string manifest =
      std::string(R"({"schemaVersion":2,"id":")") + std::string(id) + R"(","name":")" + std::string(name) + R"("})";
  return {zip_file("theme.json", manifest), zip_file("theme.css", "body{color:red}")};
}

// Every entry under a folder, links not followed: kind, and for files size,
// time and (when small) content. A folder's own time is left out: it moves
// whenever an entry is added or removed, and the entries themselves show that.
struct EntryState {
  std::filesystem::file_type type{};
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written{};
  std::string content;
  friend bool operator==(const EntryState&, const EntryState&) = default;
};

inline std::map<std::string, EntryState> snapshot(const std::filesystem::path& root,
                                                  const std::filesystem::path& skip) {
  namespace fs = std::filesystem;
  std::map<std::string, EntryState> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    EntryState state;
    state.type = it->symlink_status(ec).type();
    if (state.type == fs::file_type::regular) {
      state.written = fs::last_write_time(path, ec);
      state.size = fs::file_size(path, ec);
      if (state.size <= 65'536) state.content = tvq::testing::read_file(path);
    }
    entries[path.lexically_relative(root).generic_string()] = state;
  }
  return entries;
}

class PackageImport : public ::testing::Test {
 public:
  tvq::testing::Sandbox sandbox;
  std::filesystem::path store = sandbox.root() / "data" / "skins";

  // The store itself is the import's to create; its parent is there, as the
  // data folder is for the program.
  PackageImport() { std::filesystem::create_directories(store.parent_path()); }

  std::filesystem::path package(const std::vector<tvq::testing::ZipWriterEntry>& entries,
                                const tvq::testing::ZipWriterOptions& options = {}) {
    const auto path = sandbox.root() / "packages" / ("p" + std::to_string(++packages_) + ".codexskin");
    std::filesystem::create_directories(path.parent_path());
    tvq::testing::write_zip(path, entries, options);
    return path;
  }

  std::map<std::string, EntryState> outside_store() const { return snapshot(sandbox.root(), store); }

  // The store's entries that are not installed skins (working folders, stray
  // files): must stay empty.
  std::vector<std::string> store_leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(store, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_directory() || !is_valid_theme_id(name)) names.push_back(name);
    }
    return names;
  }

  std::vector<std::string> installed() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(store, ec)) {
      if (entry.is_directory() && is_valid_theme_id(entry.path().filename().string())) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  int packages_ = 0;
};

}  // namespace tvq::theme::testing
