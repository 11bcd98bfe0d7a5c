#include "codex-win-engine/src/answers.h"

#include "records/json_text_reader.h"

namespace tvq::win_engine {

std::expected<nlohmann::json, AnswerReadError> parse_json_value(std::string_view text) {
  return records::parse_json_text(text, records::DuplicateKeys::last_wins, records::NestingRule::read_containers);
}

std::expected<PackageJson, AnswerReadError> parse_package_json(std::string_view bytes) {
  return parse_engine_answer<PackageJson>(bytes);
}

}  // namespace tvq::win_engine
