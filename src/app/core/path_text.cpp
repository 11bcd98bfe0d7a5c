/*
 * Judges a typed path by its first characters alone, so the file system is never asked and the
 * path need not exist.
 */
#include "src/app/core/path_text.h"

namespace tvq::app {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_absolute_windows(std::string_view text) {
  // The size test comes first because the indexing needs three characters: "C:" fails there, "C:a"
  // fails on its third character.
  if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == ':' && is_separator(text[2])) {
    return true;
  }
  // A server, verbatim or device prefix carries its own root.
  return text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

}  // namespace

bool is_absolute_path_text(std::string_view text, Platform platform) {
  if (platform == Platform::Windows) return is_absolute_windows(text);
  return text.starts_with('/');
}

}  // namespace tvq::app
