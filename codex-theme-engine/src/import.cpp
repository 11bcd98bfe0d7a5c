/*
 * Installs a zipped skin in two stages: the package is unpacked, converted if need be and loaded
 * in a temporary folder inside the store, and only a skin that loads there takes the installed
 * one's place. import_theme_package checks the archive, names the temporary folder and removes it
 * afterwards; extract_theme_package does the work in between. Folder creation, entry writing,
 * moves and removal go through the replaceable steps in ImportSeams, while the Sorvane conversion
 * gets only the folder, the manifest and the codec. Failures travel up as ThemeEngineError values.
 */
#include "codex-theme-engine/src/import.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "codex-theme-engine/src/import_messages.h"
#include "codex-theme-engine/src/package_entry_path.h"
#include "codex-theme-engine/src/sorvane.h"
#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/src/theme_files.h"
#include "common/utf8.h"
#include "records/json_text_reader.h"
#include "platform/durable_files.h"
#include "platform/file_entries.h"
#include "platform/process_info.h"

namespace tvq::theme {

namespace fs = std::filesystem;
namespace zip = common::zip;
using nlohmann::json;

namespace {

// The first buffer of an entry is never larger than this, whatever size the
// entry declares.
constexpr std::size_t first_entry_buffer = 8'388'608;
constexpr std::size_t read_chunk = 64 * 1024;

ThemeEngineError package_error(std::string message) { return ThemeEngineError::theme_package(std::move(message)); }

// Returns std::unexpected rather than a finished result, so the same call serves functions with
// different success types.
template <typename... Args>
std::unexpected<ThemeEngineError> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(package_error(fmt::format(text, std::forward<Args>(args)...)));
}

// For fixed texts: the message skips the formatter, so braces in it would stay as they are.
std::unexpected<ThemeEngineError> fail_with(std::string_view text) {
  return std::unexpected(package_error(std::string(text)));
}

// Lies inside the store, so the final move is a rename between neighbours in one folder. The
// process id and the time keep imports apart; a clock set before 1970 counts as 0.
fs::path staging_path(const fs::path& store) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t stamp = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
  return store / fmt::format(".import-{}-{}", platform::current_process_id(), stamp);
}

// The entry's content, read through its declared size: the reader refuses
// anything beyond it, so a few declared bytes cannot unpack into gigabytes.
std::expected<std::string, zip::ZipError> read_declared(zip::ZipEntryReader& reader) {
  std::string content;
  // Only a first reservation: a larger entry still fits, as append grows the string. An entry
  // declaring 4 GB reserves 8 MiB until real bytes arrive.
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader.entry().size, first_entry_buffer)));
  std::string chunk(read_chunk, '\0');
  for (;;) {
    auto got = reader.read(std::span<char>(chunk));
    if (!got) return std::unexpected(got.error());
    // A read of zero bytes marks the end of the entry.
    if (*got == 0) return content;
    content.append(chunk.data(), *got);
  }
}

bool is_schema_version_one(const json& manifest) {
  if (!manifest.is_object()) return false;
  const auto found = manifest.find("schemaVersion");
  if (found == manifest.end()) return false;
  // is_number_integer is also true for unsigned values, so those are tested first. The number 1.0,
  // the string "1" and true are all turned down.
  if (found->is_number_unsigned()) return found->get_ref<const json::number_unsigned_t&>() == 1;
  if (found->is_number_integer()) return found->get_ref<const json::number_integer_t&>() == 1;
  return false;
}

// Writes the entries below staging one by one and stops at the first failure. What was already
// written stays there; import_theme_package removes the folder.
std::expected<void, ThemeEngineError> unpack_entries(const zip::ZipArchive& archive, const fs::path& staging,
                                                     const ImportFileSteps& files) {
  std::uint64_t unpacked = 0;
  for (const std::size_t index : distinct_entries(archive)) {
    auto reader = archive.open_entry(index);
    if (!reader) return fail(messages::entry_open, reader.error().message);
    const zip::ZipEntry& entry = archive.entries()[index];
    const auto relative = package_entry_path(entry.name);
    if (!relative) return fail(messages::entry_name_refused, common::utf8_lossy(entry.name));
    const fs::path target = join_relative(staging, *relative);
    if (entry.looks_like_directory()) {
      if (auto ec = files.create_folders(target)) return fail(messages::entry_folder, ec.message());
      continue;
    }
    // The sum stops at the largest 64-bit value instead of wrapping: with 10 left and an entry of
    // 20 it becomes the maximum and is refused. Plain addition would wrap round to 9 and pass the
    // limit.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - unpacked;
    unpacked = entry.size > room ? std::numeric_limits<std::uint64_t>::max() : unpacked + entry.size;
    if (unpacked > max_unpacked_bytes) return fail_with(messages::package_unpacked_too_large);
    const std::string shown = entry_path_text(*relative);
    if (target.has_parent_path()) {
      if (auto ec = files.create_folders(target.parent_path())) return fail(messages::entry_folder, ec.message());
    }
    // Reached only after the declared size was added and accepted, so the total limit acts before
    // this entry is unpacked.
    const auto content = read_declared(*reader);
    if (!content) return fail(messages::entry_unpack, shown, content.error().message);
    if (auto ec = files.write_file(target, *content)) return fail(messages::entry_write, shown, ec.message());
  }
  return {};
}

// Sorvane packages (schemaVersion the integer 1) become native skins in place.
std::expected<void, ThemeEngineError> convert_if_sorvane(const fs::path& staging, const ImageCodec& codec) {
  const auto text = read_file_utf8(staging / "theme.json");
  if (!text) return fail(messages::package_manifest_unreadable, text.error());
  const auto manifest = records::parse_json_text(*text);
  if (!manifest) return fail(messages::package_manifest_invalid, manifest.error().message);
  // Other manifests are left as they are; load_theme judges them next.
  if (!is_schema_version_one(*manifest)) return {};
  return convert_sorvane_package(staging, *manifest, codec);
}

// The new copy takes the installed one's place; the old copy is parked
// beside it first and only deleted once the new one is in.
std::expected<void, ThemeEngineError> swap_in(const fs::path& staging, const fs::path& store, const std::string& id,
                                              const ImportFileSteps& files) {
  const fs::path installed = store / id;
  const fs::path parked = store / fmt::format(".replaced-{}-{}", id, platform::current_process_id());
  // Anything at the name counts, a dangling link too: a move never lands on it.
  const auto kind = platform::entry_kind(installed);
  // An entry whose kind cannot be read counts as present, so it is moved aside or the import stops
  // with an error.
  const bool existed = !kind || *kind != platform::EntryKind::Missing;
  if (existed) {
    if (auto failed = files.rename_folder(installed, parked)) return fail(messages::park_installed, failed->message);
  }
  if (auto failed = files.rename_folder(staging, installed)) {
    // Puts the old copy back under its name, so that a failed move does not leave the skin
    // missing. The error reported is that of the move that failed.
    if (existed) files.rename_folder(parked, installed);
    return fail(messages::install_move, failed->message);
  }
  if (existed) files.remove_tree(parked);
  return {};
}

}  // namespace

ImportFileSteps system_import_file_steps() {
  return {
      .create_folders =
          [](const fs::path& folder) {
            std::error_code ec;
            // A folder that already exists is no error here, which unpack_entries needs: it asks
            // for the same parent again for each file in it.
            fs::create_directories(folder, ec);
            return ec;
          },
      .write_file =
          [](const fs::path& path, std::string_view bytes) {
            return platform::write_new_file(path, bytes, platform::FileAccess::Normal);
          },
      .rename_folder = platform::rename_folder,
      .remove_tree = platform::remove_tree,
  };
}

// Gives one index per name: the last record wins but keeps the place of the first. Names a, b, a
// give 0, 1 and then 2, 1. The map's keys are views of the archive's own names, which outlive it.
std::vector<std::size_t> distinct_entries(const zip::ZipArchive& archive) {
  const auto& entries = archive.entries();
  std::vector<std::size_t> order;
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [found, inserted] = position.try_emplace(entries[i].name, order.size());
    if (inserted) {
      order.push_back(i);
    } else {
      order[found->second] = i;
    }
  }
  return order;
}

// Runs the stages in a fixed order: conversion needs the unpacked manifest, loading needs the
// converted skin, and the move needs the id that loading yields. On failure the staging folder may
// remain, and the caller must remove it.
std::expected<ThemeSummary, ThemeEngineError> extract_theme_package(const zip::ZipArchive& archive,
                                                                    const fs::path& staging, const fs::path& store,
                                                                    const ImportSeams& seams) {
  if (auto ec = seams.files.create_folders(staging)) return fail(messages::staging_create, ec.message());
  if (auto unpacked = unpack_entries(archive, staging, seams.files); !unpacked) {
    return std::unexpected(unpacked.error());
  }
  // The codec is dereferenced without a test, so the seams must carry one.
  if (auto converted = convert_if_sorvane(staging, *seams.codec); !converted) {
    return std::unexpected(converted.error());
  }
  auto staged = load_theme(staging);
  if (!staged) return std::unexpected(staged.error());
  if (auto swapped = swap_in(staging, store, staged->manifest.id, seams.files); !swapped) {
    return std::unexpected(swapped.error());
  }
  // Loaded again from its final place, since the staging path is gone after the move and the
  // summary should describe the installed copy.
  auto installed = load_theme(store / staged->manifest.id);
  if (!installed) return std::unexpected(installed.error());
  return summarize_theme(std::move(*installed));
}

std::expected<ThemeSummary, ThemeEngineError> import_theme_package(const fs::path& package, const fs::path& store,
                                                                   const ImportSeams& seams) {
  const auto info = entry_info(package);
  if (!info) return fail(messages::package_metadata, info.error().message());
  // A first check by path, so an oversized package is refused before its archive is opened.
  if (info->size > max_package_bytes) return fail_with(messages::package_too_large);
  auto archive = zip::ZipArchive::open(package);
  if (!archive) {
    const auto& error = archive.error();
    if (error.kind == zip::ZipError::Kind::open) return fail(messages::package_open, error.message);
    return fail(messages::package_not_zip, error.message);
  }
  // The file may have grown since its size was read: judge the one opened.
  if (archive->size() > max_package_bytes) return fail_with(messages::package_too_large);
  // Repeated names count once towards the limit, just as they are unpacked once.
  const std::vector<std::size_t> entries = distinct_entries(*archive);
  if (entries.size() > max_package_entries) return fail_with(messages::package_too_many_entries);
  // Only a record that is itself named "theme.json" counts: "./theme.json"
  // would land at the root too, but the skin must not rely on that.
  const auto root_manifest = std::find_if(entries.begin(), entries.end(), [&](std::size_t index) {
    return archive->entries()[index].name == "theme.json";
  });
  // Opening is tried here as well, so a manifest that cannot be opened is reported like a missing
  // one, before anything is written.
  if (root_manifest == entries.end() || !archive->open_entry(*root_manifest)) {
    return fail_with(messages::package_no_root_manifest);
  }
  // Comes after the checks on the archive, so a package refused by them does not even create the
  // store.
  if (auto ec = seams.files.create_folders(store)) return fail(messages::store_create, ec.message());
  const fs::path staging = staging_path(store);
  auto result = extract_theme_package(*archive, staging, store, seams);
  // Runs for success and failure alike. After a successful import the folder has already been
  // moved away, and nothing is left to remove.
  seams.files.remove_tree(staging);
  return result;
}

}  // namespace tvq::theme
