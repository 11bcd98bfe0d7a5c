/*
 * Builds a lock failure through one factory per kind and turns it into user text in display(). Two
 * kinds carry a text that is set into their sentence; the other two keep it empty and show a fixed
 * sentence.
 */
#include "src/errors/operation_lock_error.h"

#include <fmt/format.h>

namespace tvq::errors {

OperationLockError OperationLockError::busy_same_process(std::string kind_text) {
  return {Kind::BusySameProcess, std::move(kind_text)};
}
OperationLockError OperationLockError::busy_other_process() { return {Kind::BusyOtherProcess, {}}; }
OperationLockError OperationLockError::invalid_token() { return {Kind::InvalidToken, {}}; }
OperationLockError OperationLockError::io(std::string cause) { return {Kind::Io, std::move(cause)}; }

std::string OperationLockError::display() const {
  switch (kind) {
    case Kind::BusySameProcess:
      return fmt::format("已有操作正在进行（{}），请等待完成后再试", text);
    case Kind::BusyOtherProcess:
      return "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试";
    case Kind::InvalidToken:
      return "操作令牌无效或已过期，请重新发起操作";
    case Kind::Io:
      return fmt::format("无法获取操作锁：{}", text);
  }
  // Each enumerator returns above, so this is reached only by a kind outside them.
  return text;
}

}  // namespace tvq::errors
