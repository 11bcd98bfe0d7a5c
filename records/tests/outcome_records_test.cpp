#include <gtest/gtest.h>

#include <string>

#include "records/outcome_records.h"

using namespace tvq::records;

TEST(OperationOutcomeWrite, UninstallWithFailedCleanup) {
  OperationOutcome o;
  o.primary_ok = true;
  o.app_state = "absent";
  o.install_class = "none";
  o.path = "C:\\Users\\me\\Codex";
  o.provenance = AncillaryStatus::ok("已清除托管记录");
  o.cleanup = AncillaryStatus::failed("元数据清理失败: \"locked\"\n");
  o.warnings = {"清理未完成"};
  o.recovery_actions = {std::string(recovery_cleanup_metadata)};
  EXPECT_EQ(write_operation_outcome(o),
            R"({"primaryOk":true,"appState":"absent","installClass":"none","path":"C:\\Users\\me\\Codex",)"
            R"("provenance":{"state":"ok","detail":"已清除托管记录"},)"
            R"("cleanup":{"state":"failed","detail":"元数据清理失败: \"locked\"\n"},)"
            R"("warnings":["清理未完成"],"recoveryActions":["cleanup_metadata"]})");
}

TEST(OperationOutcomeWrite, EmptyListsAndAbsentValues) {
  OperationOutcome o;
  o.app_state = "present";
  o.provenance = AncillaryStatus::skipped();
  o.cleanup = AncillaryStatus::skipped("nothing to clean");
  const std::string body =
      R"({"primaryOk":false,"appState":"present","installClass":null,"path":null,)"
      R"("provenance":{"state":"skipped","detail":null},"cleanup":{"state":"skipped","detail":"nothing to clean"},)"
      R"("warnings":[],"recoveryActions":[]})";
  EXPECT_EQ(write_operation_outcome(o), body);

  // Inside a report, held as required or as optional.
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  write_outcome_member(w, o);
  w.end_object();
  EXPECT_EQ(out, "{\"outcome\":" + body + "}");
  out.clear();
  w.begin_object();
  write_outcome_member(w, std::optional<OperationOutcome>{});
  w.end_object();
  EXPECT_EQ(out, R"({"outcome":null})");
}

TEST(DownloadProgressWrite, WithAndWithoutToken) {
  const DownloadProgress progress{10, 18446744073709551615u, "mirror \"a\"\nb ü"};
  EXPECT_EQ(write_download_progress(progress),
            R"({"downloaded":10,"total":18446744073709551615,"source":"mirror \"a\"\nb ü"})");
  EXPECT_EQ(write_download_progress_event({progress, "tok-9"}),
            R"({"downloaded":10,"total":18446744073709551615,"source":"mirror \"a\"\nb ü","operationId":"tok-9"})");
}
