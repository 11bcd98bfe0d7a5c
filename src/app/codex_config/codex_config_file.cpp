/*
 * Reads, edits and saves config.toml under one lock. An edit runs through read_config_document,
 * which first moves old relay entries and then parses, next through the caller's callback, and
 * last through save_config_text, which checks the printed text, replaces the file and verifies it.
 * These functions take the lock themselves and also call one another, so ConfigTomlLock has to
 * allow the same thread to take it again. Text that breaks the size limit or the TOML rules gives
 * an engine error, most file trouble an internal one.
 */
#include "src/app/codex_config/codex_config_file.h"

#include <fmt/format.h>

#include <system_error>

#include "src/app/core/build_config.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"
#include "src/app/core/utf8.h"
#include "platform/config_toml_target.h"
#include "platform/file_entries.h"
#include "platform/file_read.h"
#include "platform/private_folders.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_a_regular_file = "not a regular file";

ManagerError read_failure(std::string_view reason) {
  return ManagerError::internal(fmt::format("读取 config.toml 失败：{}", reason));
}

// The error_code overload does not throw, so a missing or unreadable path simply answers false.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::expected<std::string, std::string> read_capped_bytes(const fs::path& path, std::size_t limit) {
  // A pipe, socket or device in a file's place is named for what it is;
  // the read itself never waits on one either.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A missing path, or one that cannot be examined, passes this test on purpose: the read below
  // then supplies the system's own error text. The status follows links, so a link to a regular
  // file passes too.
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
    return std::unexpected(std::string(not_a_regular_file));
  }
  // The extra byte lets callers tell "full" from "too long": with a limit of 10, a 10-byte file
  // gives 10 bytes and a 500-byte file gives 11.
  auto text = platform::read_regular_file(path, limit + 1);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

std::expected<std::string, std::string> read_codex_text_file(const fs::path& path, std::size_t limit) {
  auto text = read_capped_bytes(path, limit);
  // Text over the limit skips the UTF-8 check, because the cut may fall inside a multi-byte
  // character and blame the encoding. Such text goes back as it is, and parse_config_text refuses
  // it for its size.
  if (text && text->size() <= limit && !is_valid_utf8(*text)) {
    return std::unexpected(std::string(invalid_utf8_reason));
  }
  return text;
}

std::expected<fs::path, ManagerError> codex_config_path() {
  auto home = codex_home();
  if (!home) return std::unexpected(ManagerError::internal("无法定位 ~/.codex/config.toml"));
  return *home / "config.toml";
}

std::expected<toml::Document, ManagerError> parse_config_text(std::string_view text) {
  if (text.size() > config_text_limit) {
    return std::unexpected(
        ManagerError::engine(fmt::format("config.toml 超过 {} MiB，拒绝处理", config_text_limit / (1024 * 1024))));
  }
  auto doc = toml::Document::parse(text);
  if (doc) return std::move(*doc);
  // Looked at after a failed parse, because Unicode blanks such as a no-break space are not TOML
  // whitespace. A file holding just those fails the parser and still counts as empty.
  if (trim_unicode(text).empty()) return toml::Document();
  return std::unexpected(ManagerError::engine(fmt::format("TOML 格式错误：{}", doc.error().message)));
}

std::expected<toml::Document, ManagerError> read_config_document(const fs::path& path) {
  // Held across the migration and the read after it, so the text parsed below is the text the
  // migration left.
  const ConfigTomlLock lock;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return toml::Document();
  // Runs before the read because it may rewrite the file. If it fails, the read fails too, rather
  // than handing out a document with the old names.
  if (auto migrated = migrate_legacy_relay_provider(path); !migrated) return std::unexpected(migrated.error());
  auto text = read_codex_text_file(path, config_text_limit);
  if (!text) return std::unexpected(read_failure(text.error()));
  return parse_config_text(*text);
}

std::expected<void, ManagerError> save_config_text(const fs::path& path, std::string_view text) {
  const ConfigTomlLock lock;
  // Only the verdict matters here; the parsed document is dropped. Text that does not parse never
  // reaches the file.
  if (auto checked = parse_config_text(text); !checked) return std::unexpected(checked.error());
  const auto kind = platform::writable_config_toml(path);
  if (!kind) {
    const auto& refusal = kind.error();
    // A link is a refusal by rule and keeps its own message as an engine error; other trouble is
    // reported as a failed read.
    return std::unexpected(refusal.link ? ManagerError::engine(refusal.text) : read_failure(refusal.text));
  }
  // A pipe, socket or device in its place is not replaced unseen.
  if (*kind == platform::EntryKind::Other) return std::unexpected(read_failure(not_a_regular_file));
  if (*kind == platform::EntryKind::File) {
    // One byte more than the text tells a longer file apart without reading it whole.
    auto current = read_capped_bytes(path, text.size());
    if (!current) return std::unexpected(read_failure(current.error()));
    // Leaving here skips atomic_write, so an unchanged save touches neither the file nor its
    // backup.
    if (*current == text) return {};
  }

  const auto write_failure = [](std::string_view reason) {
    return ManagerError::internal(fmt::format("原子保存 config.toml 失败：{}", reason));
  };
  if (auto failed = platform::create_private_folders(path.parent_path())) {
    return std::unexpected(write_failure(failed.message()));
  }
  if (auto written = atomic_write(path, text, platform::FileAccess::OwnerOnly); !written) {
    return std::unexpected(write_failure(written.error().message));
  }

  // Reads from disk again instead of trusting the write's result. The text passed the size check
  // above, so a file that came back longer cannot compare equal.
  auto back = read_codex_text_file(path, config_text_limit);
  if (!back) return std::unexpected(ManagerError::internal(fmt::format("回读 config.toml 失败：{}", back.error())));
  if (*back != text) return std::unexpected(ManagerError::internal("config.toml 保存后回读内容不一致"));
  if (auto reparsed = parse_config_text(*back); !reparsed) return std::unexpected(reparsed.error());
  return {};
}

std::expected<void, ManagerError> migrate_legacy_relay_provider(const fs::path& path) {
  const ConfigTomlLock lock;
  // Nothing to migrate in a missing file or a folder, so both count as success and the caller's
  // own read deals with them.
  if (!regular_file_at(path)) return {};
  auto text = read_codex_text_file(path, config_text_limit);
  if (!text) return std::unexpected(read_failure(text.error()));
  auto parsed = parse_config_text(*text);
  if (!parsed) return {};  // the caller's own parse reports it
  toml::Document& doc = *parsed;
  bool changed = false;
  // Turns an edit error into an internal one and marks the document as changed only after an edit
  // succeeded; that mark decides whether the file is saved at all.
  const auto change = [&](std::expected<void, toml::EditError> edit) -> std::expected<void, ManagerError> {
    if (!edit) return std::unexpected(ManagerError::internal(edit.error().message));
    changed = true;
    return {};
  };

  // Starts as success, so the checks between the steps pass when a step had nothing to do.
  std::expected<void, ManagerError> step;
  if (const auto* provider = doc.find({"model_provider"}); provider && provider->as_string() &&
                                                           *provider->as_string() == "kelv") {
    step = change(doc.set({"model_provider"}, std::string("zorv")));
  }
  if (!step) return step;
  // Renames only when the new name is free. With both entries present, the old one stays in the
  // file, while model_provider already points to zorv.
  if (const auto* providers = doc.find({"model_providers"});
      providers && providers->is_table() && !providers->find("zorv") && providers->find("kelv")) {
    step = change(doc.rename({"model_providers", "kelv"}, "zorv"));
  }
  if (!step) return step;
  // Each edit reads the text anew, so every look-up comes after the last edit.
  const toml::KeyPath zorv{"model_providers", "zorv"};
  // Answers false for a missing table, a missing key or a value that is not a string, so odd files
  // fall through without an edit.
  const auto zorv_string = [&](const char* key, std::string_view expected) {
    const auto* table = doc.find(zorv);
    const auto* item = table && table->is_table() ? table->find(key) : nullptr;
    return item && item->as_string() && *item->as_string() == expected;
  };
  // Only the exact old default is replaced; a name the user chose stays. This also reaches a zorv
  // entry that was there before the rename.
  if (zorv_string("name", "KELV")) step = change(doc.set({"model_providers", "zorv", "name"}, std::string("ZORV")));
  if (!step) return step;
  // Compares the whole text, so an address that differs in any character is taken as the user's
  // own and kept.
  if (zorv_string("base_url", build_config::relay_legacy_api_base)) {
    step = change(doc.set({"model_providers", "zorv", "base_url"}, std::string(build_config::relay_api_base)));
  }
  if (!step) return step;
  if (!changed) return {};
  return save_config_text(path, doc.text());
}

records::ConfigValidation validate_config(std::string_view text) {
  auto parsed = parse_config_text(text);
  if (parsed) return {true, std::nullopt};
  return {false, parsed.error().display()};
}

std::expected<void, ManagerError> edit_config_document(const fs::path& path, const ConfigEdit& edit) {
  const ConfigTomlLock lock;
  // Reading may already have saved the migration, so a failing callback can still leave the file
  // with the new provider names.
  auto doc = read_config_document(path);
  if (!doc) return std::unexpected(doc.error());
  // A refused edit returns before the save, so changes made to the document so far are dropped
  // with it.
  if (auto edited = edit(*doc); !edited) return edited;
  return save_config_text(path, doc->text());
}

}  // namespace tvq::app
