/*
 * Checks that a command error becomes compact JSON with code before message; quotes, backslashes
 * and control characters are escaped, Chinese text is kept, and empty strings still produce both
 * keys.
 */
#include <gtest/gtest.h>

#include "records/error_record.h"

using tvq::records::CommandError;

TEST(CommandErrorRecord, CompactWithCodeFirst) {
  struct Case {
    CommandError error;
    std::string_view json;
  } cases[] = {
      {{"operation_busy", "已有操作正在进行（update），请等待完成后再试"},
       "{\"code\":\"operation_busy\",\"message\":\"已有操作正在进行（update），请等待完成后再试\"}"},
      {{"engine_error", "update engine error: \"x\"\n\\ \x01"},
       "{\"code\":\"engine_error\",\"message\":\"update engine error: \\\"x\\\"\\n\\\\ \\u0001\"}"},
      {{"", ""}, "{\"code\":\"\",\"message\":\"\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::records::command_error_json(c.error), c.json);
}
