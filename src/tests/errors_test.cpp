/*
 * Checks how failure text becomes the error code and message a command reports. classify_error
 * looks for known phrases and for a curl exit code read by parse_exit_code, and the order of its
 * rows settles texts that match more than once. from_manager_error builds on that for engine
 * failures, while the other manager errors exercised here carry a fixed code. Errors of the mac
 * engine and of the operation lock are first turned into a ManagerError and then take the same
 * path. The tests are tables, so a changed phrase or code shows up as one failing row with its
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/errors/command_error.h"
#include "src/errors/error_kind.h"
#include "src/errors/manager_error.h"
#include "src/errors/operation_lock_error.h"

using tvq::errors::classify_error;
using tvq::errors::ErrorKind;
using tvq::errors::ManagerError;
using tvq::errors::OperationLockError;

// Phrases match anywhere in the text and regardless of ASCII case. Spelling counts: "cancelled"
// with two l's is Cancelled, while "The operation was canceled by the user." is a Permission
// failure. Text without a known phrase, the empty text included, ends as EngineError.
TEST(ClassifyError, EveryPhraseOfEveryRow) {
  struct Case {
    std::string_view text;
    ErrorKind kind;
  } cases[] = {
      {"Download Cancelled by user", ErrorKind::Cancelled},
      {"job cancelled", ErrorKind::Cancelled},
      {"write: No space left on device", ErrorKind::DiskSpace},
      {"not enough space on volume", ErrorKind::DiskSpace},
      {"ENOSPC", ErrorKind::DiskSpace},
      {"the disk is full", ErrorKind::DiskSpace},
      {"磁盘空间不足", ErrorKind::DiskSpace},
      {"Access is denied.", ErrorKind::Permission},
      {"open: Permission denied (os error 13)", ErrorKind::Permission},
      {"Operation not permitted", ErrorKind::Permission},
      {"Administrator approval is required", ErrorKind::Permission},
      {"The operation was canceled by the user.", ErrorKind::Permission},
      {"EACCES", ErrorKind::Permission},
      {"拒绝访问。", ErrorKind::Permission},
      {"Authenticode status NotSigned", ErrorKind::Signature},
      {"codesign failed", ErrorKind::Signature},
      {"TeamIdentifier mismatch", ErrorKind::Signature},
      {"Signature verification failed", ErrorKind::Signature},
      {"Gatekeeper rejected the app", ErrorKind::Signature},
      {"signer is not OpenAI", ErrorKind::Signature},
      {"EdDSA check", ErrorKind::Signature},
      {"capability probe failed", ErrorKind::Incompatible},
      {"blocked by sideload policy", ErrorKind::Incompatible},
      {"Developer Mode is off", ErrorKind::Incompatible},
      {"Could not resolve host", ErrorKind::Network},
      {"Failed to connect to host", ErrorKind::Network},
      {"Connection refused", ErrorKind::Network},
      {"connection reset by peer", ErrorKind::Network},
      {"Network is unreachable", ErrorKind::Network},
      {"Empty reply from server", ErrorKind::Network},
      {"schannel: failed", ErrorKind::Network},
      {"SSL/TLS handshake", ErrorKind::Network},
      {"operation timed out", ErrorKind::Timeout},
      {"Timeout waiting", ErrorKind::Timeout},
      {"download stalled", ErrorKind::Timeout},
      {"exceeded total deadline of 600s", ErrorKind::Timeout},
      {"Failure writing output to destination", ErrorKind::DiskWrite},
      {"write error", ErrorKind::DiskWrite},
      {"Add-AppxPackage : Deployment failed", ErrorKind::Install},
      {"BinaryDelta apply", ErrorKind::Install},
      {"install error 0x80073cf3", ErrorKind::Install},
      {"Install failed", ErrorKind::Install},
      {"rollback failed", ErrorKind::Install},
      {"bad manifest", ErrorKind::Artifact},
      {"checksum missing", ErrorKind::Artifact},
      {"hash mismatch", ErrorKind::Artifact},
      {"could not parse appcast", ErrorKind::Artifact},
      {"no usable items", ErrorKind::Artifact},
      {"invalid line 3", ErrorKind::Artifact},
      {"something else went wrong", ErrorKind::EngineError},
      {"", ErrorKind::EngineError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error(c.text), c.kind) << c.text;
  }
}

// Each of these texts could fit more than one row or carries an exit code beside its words.
// Cancellation, disk space, permission and signature phrases win over an exit code: "no space left
// exit=28" is DiskSpace although 28 alone means Timeout. The code in turn wins over the artifact
// phrases, so "manifest fetch exit=28" is Timeout. Moving a row in the classifier can therefore
// change results without any phrase changing.
TEST(ClassifyError, RowOrderDecides) {
  struct Case {
    std::string_view text;
    ErrorKind kind;
  } cases[] = {
      {"timed out after connection reset", ErrorKind::Network},
      {"cancelled: permission denied", ErrorKind::Cancelled},
      {"Permission Denied curl exit=6", ErrorKind::Permission},
      {"manifest fetch exit=28", ErrorKind::Timeout},
      {"exit=28 then exit=6", ErrorKind::Network},
      {"signature verification exit=6", ErrorKind::Signature},
      {"no space left exit=28", ErrorKind::DiskSpace},
      // Unknown exit codes fall through to the phrase rows.
      {"curl failed exit=1 timed out", ErrorKind::Timeout},
      {"curl failed exit=99", ErrorKind::EngineError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error(c.text), c.kind) << c.text;
  }
}

// Pins the mapping of single codes. The codes 0, 1 and 18 have no kind of their own and are listed
// to show that they are not taken for network failures.
TEST(ClassifyError, EveryCurlExitCode) {
  struct Case {
    int code;
    ErrorKind kind;
  } cases[] = {
      {5, ErrorKind::Network},  {6, ErrorKind::Network},  {7, ErrorKind::Network},
      {35, ErrorKind::Network}, {52, ErrorKind::Network}, {53, ErrorKind::Network},
      {54, ErrorKind::Network}, {55, ErrorKind::Network}, {56, ErrorKind::Network},
      {58, ErrorKind::Network}, {59, ErrorKind::Network}, {60, ErrorKind::Network},
      {67, ErrorKind::Network}, {77, ErrorKind::Network}, {80, ErrorKind::Network},
      {82, ErrorKind::Network}, {83, ErrorKind::Network}, {91, ErrorKind::Network},
      {22, ErrorKind::Artifact}, {63, ErrorKind::Artifact}, {23, ErrorKind::DiskWrite},
      {28, ErrorKind::Timeout}, {0, ErrorKind::EngineError}, {1, ErrorKind::EngineError},
      {18, ErrorKind::EngineError},
  };
  for (const auto& c : cases) {
    // The words around the number match no phrase, so the kind can come only from the code.
    const std::string text = "curl exited exit=" + std::to_string(c.code);
    EXPECT_EQ(classify_error(text), c.kind) << text;
  }
}

TEST(ClassifyError, UnicodeCaseMappingsThatReachAscii) {
  // KELVIN SIGN lower-cases to "k"; capital I with dot keeps a combining dot.
  EXPECT_EQ(classify_error("DIS\xE2\x84\xAA IS FULL"), ErrorKind::DiskSpace);
  EXPECT_EQ(classify_error("TIMEOUT \xC4\xB0"), ErrorKind::Timeout);
  // Here the same letter stands inside the word: lower-cased, it leaves a combining dot between
  // "i" and "ssion", so the text no longer contains "permission denied" and no row applies.
  EXPECT_EQ(classify_error("PERM\xC4\xB0SSION DENIED"), ErrorKind::EngineError);
}

// The last "exit=" in the text decides: "exit=28 exit=6" gives 6, and "exit=6 exit=" gives nothing
// instead of going back to the 6. Digits are read up to the first other character, leading zeros
// are fine and a sign is not accepted. The value must fit 32 signed bits, so 2147483647 passes and
// 2147483648 does not.
TEST(ParseExitCode, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> code;
  } cases[] = {
      {"exit=28", 28},
      {"curl exit=007 more", 7},
      {"exit=28 exit=6", 6},
      {"exit=6 exit=", std::nullopt},
      {"exit=x1", std::nullopt},
      {"exit=-5", std::nullopt},
      {"exit=2147483647", 2147483647},
      {"exit=2147483648", std::nullopt},
      {"exit=99999999999999999999999", std::nullopt},
      {"no code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::errors::parse_exit_code(c.text), c.code) << c.text;
  // Overflowing digits fall through to the phrase rows.
  EXPECT_EQ(classify_error("exit=99999999999999999999 timed out"), ErrorKind::Timeout);
  // An "exit=" without digits yields no code, so the phrase "connection refused" decides.
  EXPECT_EQ(classify_error("exit= connection refused"), ErrorKind::Network);
}

// Only the engine errors have their code derived from the text: "curl failed exit=28" becomes
// "timeout", and the message gains the prefix "update engine error: ". The stale, busy and
// internal errors keep their text as the message. The last row shows that a byte that is not valid
// UTF-8 is replaced by U+FFFD, three bytes in the expected text.
TEST(CommandErrorFromManagerError, CodesAndMessages) {
  struct Case {
    ManagerError error;
    std::string_view code, message;
  } cases[] = {
      {ManagerError::unsupported_platform(), "unsupported_platform",
       "the current platform is not supported yet"},
      {ManagerError::engine("curl failed exit=28"), "timeout",
       "update engine error: curl failed exit=28"},
      {ManagerError::engine("weird"), "engine_error", "update engine error: weird"},
      {ManagerError::engine("disk is full"), "disk_space", "update engine error: disk is full"},
      {ManagerError::stale_expectation("状态已变化"), "stale_expectation", "状态已变化"},
      {ManagerError::operation_busy("busy"), "operation_busy", "busy"},
      {ManagerError::internal("读取失败"), "internal_error", "读取失败"},
      {ManagerError::internal("bad path /tmp/\xff"), "internal_error", "bad path /tmp/\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto record = tvq::errors::from_manager_error(c.error);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.message, c.message);
  }
}

// The constructor used does not fix the code. An io error becomes "artifact" with exit=22,
// "network" with exit=7 and "engine_error" when its text matches nothing, and delta_apply("bad
// patch") also ends as "engine_error". Rewording a display text can therefore change the code that
// is reported.
TEST(CommandErrorFromManagerError, MacEngineFailuresAreClassifiedByTheirDisplayText) {
  using tvq::mac_engine::MacEngineError;
  struct Case {
    MacEngineError error;
    std::string_view code;
  } cases[] = {
      {MacEngineError::signature("codesign verify failed: not signed at all"), "signature"},
      {MacEngineError::signature("Gatekeeper rejected bundle: rejected"), "signature"},
      {MacEngineError::appcast_parse("unexpected end"), "artifact"},
      {MacEngineError::no_usable_items(), "artifact"},
      {MacEngineError::delta_apply("bad patch"), "engine_error"},
      {MacEngineError::io("curl failed for https://x exit=22: stderr='404'"), "artifact"},
      {MacEngineError::io("curl failed for https://x exit=7: stderr='refused'"), "network"},
      {MacEngineError::io("curl timed out after 120 s"), "timeout"},
      {MacEngineError::io("spawn curl: No such file or directory"), "engine_error"},
      {MacEngineError::io("text response exceeded 8388608 bytes"), "engine_error"},
  };
  for (const auto& c : cases) {
    const auto record = tvq::errors::from_manager_error(ManagerError::from_mac_engine_error(c.error));
    EXPECT_EQ(record.code, c.code) << c.error.display();
    EXPECT_EQ(record.message, "update engine error: " + c.error.display());
  }
}

// Whatever the reason, even an invalid token or a failed lock file operation, the code is
// "operation_busy", so only the message tells the cases apart. It includes the name of the running
// operation or the I/O reason where there is one.
TEST(ManagerErrorFromLockError, EveryLockFailureIsBusy) {
  struct Case {
    OperationLockError error;
    std::string_view message;
  } cases[] = {
      {OperationLockError::busy_same_process("update"), "已有操作正在进行（update），请等待完成后再试"},
      {OperationLockError::busy_other_process(),
       "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试"},
      {OperationLockError::invalid_token(), "操作令牌无效或已过期，请重新发起操作"},
      {OperationLockError::io("denied"), "无法获取操作锁：denied"},
  };
  for (const auto& c : cases) {
    const auto record = tvq::errors::from_manager_error(ManagerError::from_lock_error(c.error));
    EXPECT_EQ(record.code, "operation_busy");
    EXPECT_EQ(record.message, c.message);
  }
}
