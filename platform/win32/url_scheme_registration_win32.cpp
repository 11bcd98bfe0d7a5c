// The user's handler of a URL scheme on Windows: the scheme's class key
// under HKCU\Software\Classes, whose open command starts the program with
// the link as its one argument (a running instance then takes it over).
// Per user: no elevation is ever needed, and other users' links are not
// touched.

#include <cctype>

#include <fmt/format.h>

#include "platform/path_text.h"
#include "platform/program_file.h"
#include "platform/url_scheme_registration.h"
#include "platform/win32/registry.h"
#include "platform/win32/utf16.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

// A scheme is a letter and then letters, digits, "+", "-" and "."; nothing
// else may become part of a registry path.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::expected<void, std::string> set_default(std::wstring_view path, std::string_view value) {
  auto key = win32::RegistryKey::create(path);
  if (!key) return std::unexpected(key.error());
  return key->set_text("", value);
}

}  // namespace

std::expected<fs::path, std::string> current_executable() {
  auto path = running_program_path();
  if (!path) return std::unexpected(std::string("cannot read the program's module file name"));
  return *path;
}

std::expected<void, std::string> register_url_scheme(const SchemeHandler& handler) {
  if (!valid_scheme(handler.scheme)) return std::unexpected(fmt::format("not a URL scheme: {}", handler.scheme));
  if (handler.executable.empty()) return std::unexpected(std::string("the program's own file is unknown"));
  const std::wstring base = L"Software\\Classes\\" + win32::to_utf16(handler.scheme).value_or(L"");
  const std::string program = path_to_utf8(handler.executable);

  auto scheme = win32::RegistryKey::create(base);
  if (!scheme) return std::unexpected(scheme.error());
  if (auto done = scheme->set_text("", fmt::format("URL:{}", handler.display_name)); !done) return done;
  // The value that makes the class a URL scheme; empty by convention.
  if (auto done = scheme->set_text("URL Protocol", ""); !done) return done;
  if (auto done = set_default(base + L"\\DefaultIcon", fmt::format("\"{}\",0", program)); !done) return done;
  return set_default(base + L"\\shell\\open\\command", fmt::format("\"{}\" \"%1\"", program));
}

}  // namespace tvq::platform
