/*
 * Turns script answers and package.json bytes into values by leaving the parsing to the records
 * readers, and splits comma-joined lists itself.
 */
#include "codex-win-engine/src/answers.h"

#include <algorithm>

#include "common/utf8.h"
#include "records/json_text_reader.h"

namespace tvq::win_engine {

std::expected<nlohmann::json, AnswerReadError> parse_json_value(std::string_view text) {
  return records::parse_json_text(text, records::DuplicateKeys::last_wins, records::NestingRule::read_containers);
}

std::expected<PackageJson, AnswerReadError> parse_package_json(std::string_view bytes) {
  return parse_engine_answer<PackageJson>(bytes);
}

// For "a, ,b" the pieces are "a", a blank and "b", so two are kept. When no comma is left, min
// turns npos into the text's length, which ends the last piece and then the loop.
std::vector<std::string> split_answer_list(std::string_view joined) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= joined.size();) {
    const std::size_t comma = std::min(joined.find(',', start), joined.size());
    const std::string_view piece = common::trim_unicode(joined.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace tvq::win_engine
