/*
 * Words the failure of a PowerShell run and doubles quote characters for use inside a
 * single-quoted literal, working on UTF-8 bytes.
 */
#include "codex-win-engine/src/powershell_text.h"

#include <array>

namespace tvq::win_engine {

std::string powershell_failure_text(const PowerShellRunError& error) {
  if (error.kind == PowerShellRunError::Kind::Failed) return error.message;
  return "powershell: " + child_error_text(ChildError::deadline_passed(error.deadline));
}

std::string double_single_quotes(std::string_view text) {
  // UTF-8 forms of U+2018..U+201B: E2 80 98..9B.
  static constexpr std::array<std::string_view, 4> typographic{"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                               "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size() + 2);
  // For example, it's becomes it''s. A typographic quote is three bytes and is copied twice, then
  // skipped whole. Other bytes are copied singly, which keeps longer characters intact, since E2
  // cannot occur in the middle of a UTF-8 character.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool doubled = false;
    for (const auto quote : typographic) {
      if (text.substr(i).starts_with(quote)) {
        out += quote;
        out += quote;
        i += quote.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out += text[i++];
  }
  return out;
}

}  // namespace tvq::win_engine
