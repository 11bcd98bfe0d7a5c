#pragma once
// Codex's config.toml: where it is, how it is read (2 MiB cap, the legacy
// relay rewrite first), checked and saved (owner-only, never through a
// symbolic link, atomically with a .bak, read back and compared). Every
// writer of the file prints a whole edited toml::Document and saves it here.
//
// Other subsystems edit the file through `edit_config_document`, which holds
// the config.toml lock (config_toml_lock.h) from the read to the save.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "records/codex_config_records.h"
#include "src/errors/manager_error.h"
#include "toml/document.h"

namespace tvq::app {

using errors::ManagerError;

inline constexpr std::size_t config_text_limit = 2 * 1024 * 1024;
inline constexpr std::string_view invalid_utf8_reason = "stream did not contain valid UTF-8";

// The Codex home's config.toml; Internal "无法定位 ~/.codex/config.toml"
// without a Codex home.
std::expected<std::filesystem::path, ManagerError> codex_config_path();

// The size cap, then TOML: Engine "config.toml 超过 2 MiB，拒绝处理" or
// "TOML 格式错误：{}" with the reader's message. Text that is blank in the
// Unicode sense is an empty document.
std::expected<toml::Document, ManagerError> parse_config_text(std::string_view text);

// The file's document after the legacy rewrite; a missing file is an empty
// document. Internal "读取 config.toml 失败：{}" when it cannot be read as
// UTF-8 text (a folder of that name included).
std::expected<toml::Document, ManagerError> read_config_document(const std::filesystem::path& path);

// Checks the text, refuses a link and a pipe, socket or device in the
// file's place, writes nothing when the file already holds these bytes,
// else saves atomically (owner-only, its backup too; a Codex home it
// creates is owner-only as well), reads back, compares and parses again.
std::expected<void, ManagerError> save_config_text(const std::filesystem::path& path, std::string_view text);

// Configurations written for the relay under its former provider id `kelv`
// move to `zorv` (and its former API address to the current one). Invalid
// TOML is left alone; nothing changed means nothing written.
std::expected<void, ManagerError> migrate_legacy_relay_provider(const std::filesystem::path& path);

// `parse_config_text` without touching the disk.
records::ConfigValidation validate_config(std::string_view text);

// Reads the document, lets `edit` change it and saves the printed result,
// holding the config.toml lock throughout.
using ConfigEdit = std::function<std::expected<void, ManagerError>(toml::Document&)>;
std::expected<void, ManagerError> edit_config_document(const std::filesystem::path& path, const ConfigEdit& edit);

// A file's bytes, at most `limit` + 1 of them; the error is the system's
// text, or "not a regular file" for a pipe, socket or device (refused at
// once, never waited on).
std::expected<std::string, std::string> read_capped_bytes(const std::filesystem::path& path, std::size_t limit);

// config.toml's bytes as UTF-8 text, at most `limit` + 1 of them (a longer
// file shows as longer than the limit without being read whole). The error
// is the system's text, or a short English reason (`invalid_utf8_reason`).
std::expected<std::string, std::string> read_codex_text_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace tvq::app
