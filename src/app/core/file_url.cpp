/*
 * Turns an entry picked in a file dialog into a path. A plain path passes through; a URL is
 * parsed, cut into segments at each slash, percent-decoded segment by segment and joined again in
 * the POSIX or Windows manner. The two builders return nullopt for whatever they cannot express,
 * and file_url_path_text turns that, like a parse failure, into the one shared error text.
 */
#include "src/app/core/file_url.h"

#include <optional>
#include <vector>

#include "common/url_parse.h"
#include "common/utf8.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit; percent_decode relies on the
// negative value to leave such text alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits stays as it is, as URL parsers leave it.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%41" i + 2 is 2 and the size 3, so it is decoded,
    // while "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2B" gives 2 * 16 + 11 = 43, the byte for "+".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Drops one leading slash and splits at the rest, keeping empty segments: "/C:/a/" gives "C:", "a"
// and "". Even an empty path yields one empty segment, so callers may use front(). The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Accepts "C|" as well as "C:", the older spelling of a drive in file URLs; windows_path writes a
// colon for both.
bool is_drive(std::string_view segment) {
  return segment.size() == 2 &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z')) &&
         (segment[1] == ':' || segment[1] == '|');
}

std::optional<std::string> posix_path(const common::Url& url) {
  if (url.host_kind != common::Url::HostKind::Empty && url.host_kind != common::Url::HostKind::None) return std::nullopt;
  std::string out;
  for (const auto segment : segments_of(url.path)) {
    out.push_back('/');
    out += percent_decode(segment);
  }
  // No file name holds a NUL byte; the text would name another file.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::optional<std::string> windows_path(const common::Url& url) {
  const auto segments = segments_of(url.path);
  std::string out;
  std::size_t first = 0;
  if (url.host_kind == common::Url::HostKind::Empty || url.host_kind == common::Url::HostKind::None) {
    // Without a host the path must begin with a drive, so "/tmp/a" has no Windows form and is
    // refused.
    if (!is_drive(segments.front())) return std::nullopt;
    out.push_back(segments.front()[0]);
    out.push_back(':');
    first = 1;
    // A drive alone needs its backslash: "C:" would mean the current folder on that drive, "C:\"
    // means its root.
    if (segments.size() == 1) out.push_back('\\');
  } else {
    // A host becomes the start of a UNC path: host "srv" with path "/share/a" gives
    // "\\srv\share\a". Here first stays 0, so every segment is appended.
    out = "\\\\" + url.host_text();
  }
  for (std::size_t i = first; i < segments.size(); ++i) {
    const std::string decoded = percent_decode(segments[i]);
    // Checked after decoding, since escapes such as "%FF" or "%00" can bring in bytes that the URL
    // text itself does not show.
    if (!common::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
    out.push_back('\\');
    out += decoded;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> file_url_path_text(std::string_view url, FileUrlStyle style) {
  const auto parsed = common::parse_url(url);
  if (!parsed || parsed->scheme != "file" || parsed->opaque_path) {
    return std::unexpected(std::string(url_not_a_path_text));
  }
  auto path = style == FileUrlStyle::Windows ? windows_path(*parsed) : posix_path(*parsed);
  if (!path) return std::unexpected(std::string(url_not_a_path_text));
  return std::move(*path);
}

// The style matters only for a URL entry. Its error text is passed on unchanged, and the decoded
// text goes through path_from_utf8 to become a native path.
std::expected<std::filesystem::path, std::string> picked_entry_path(const platform::PickedEntry& entry,
                                                                    FileUrlStyle style) {
  if (const auto* path = std::get_if<std::filesystem::path>(&entry)) return *path;
  auto text = file_url_path_text(std::get<platform::PickedUrl>(entry).url, style);
  if (!text) return std::unexpected(std::move(text.error()));
  return platform::path_from_utf8(*text);
}

}  // namespace tvq::app
