/*
 * Holds the texts that the backup and config file code fill in through fmt or return as they
 * stand. The number and order of the placeholders are a contract with the call sites. A constant
 * given straight to fmt::format can be checked at compile time, but one that passes through a
 * helper using fmt::runtime fails only when that error occurs, so change placeholders together
 * with their callers.
 */
#pragma once
// Texts of Codex's native appearance settings, their backup and the writes
// of config.toml, word for word: the skin runtime shows them unchanged.

#include <string_view>

namespace tvq::theme::messages {

// The key comes first, then how often it occurs.
inline constexpr std::string_view duplicate_key = "受管键 {} 在 config.toml 顶层出现 {} 次，无法安全归并";
inline constexpr std::string_view duplicate_section = "受管 section [{}] 重复出现，无法安全归并";
inline constexpr std::string_view verify_units = "提交校验失败：受管单元与目标不一致";
inline constexpr std::string_view verify_unmanaged = "提交校验失败：非受管内容发生了变化";
inline constexpr std::string_view merge_unreadable = "合并后的 config.toml 无法按 TOML 读回受管单元，已拒绝写入";
inline constexpr std::string_view digest = "sha256: {}";

inline constexpr std::string_view config_no_parent = "config path has no parent directory";
// write_step_message picks one of these three by the stage at which the temporary file failed.
inline constexpr std::string_view create_temp_config = "create temp config: {}";
inline constexpr std::string_view write_temp_config = "write temp config: {}";
inline constexpr std::string_view fsync_temp_config = "fsync temp config: {}";
// Shared by a failed rename, a failed folder sync and a failed removal of config.toml, so the text
// alone does not tell which it was.
inline constexpr std::string_view replace_config = "replace config: {}";

// Takes the path, then the reason, which is either the system's text or `not_utf8`.
inline constexpr std::string_view read_config = "read {}: {}";
inline constexpr std::string_view backup_dir = "backup dir: {}";
inline constexpr std::string_view write_backup = "write backup: {}";
// Covers both the rename of the backup and the folder sync after it.
inline constexpr std::string_view commit_backup = "commit backup: {}";
inline constexpr std::string_view read_backup = "read backup: {}";
inline constexpr std::string_view backup_parse = "backup parse: {}";
inline constexpr std::string_view drop_backup = "drop backup: {}";
// Has no placeholder of its own: it fills the reason slot of `read_config` or `read_backup`.
inline constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";


inline constexpr std::string_view tx_root = "tx root: {}";
inline constexpr std::string_view lock_dir = "lock dir: {}";
inline constexpr std::string_view acquire_lock = "acquire lock: {}";
inline constexpr std::string_view lock_busy = "另一个主题原生事务正在进行（跨进程锁被持有），请稍后再试";
// Three slots, and the last two follow "phase=" and "txId=", so arguments in the wrong order would
// still format but mislead.
inline constexpr std::string_view unfinished_tx = "存在未完结的主题事务（{}，phase={}）——需要先恢复，txId={}";
inline constexpr std::string_view many_unfinished = "发现 {} 个未完结主题事务，需要人工处理";
inline constexpr std::string_view journal_parse = "journal parse {}: {}";
inline constexpr std::string_view tx_dir = "tx dir: {}";
inline constexpr std::string_view read_preimage = "read preimage: {}";
inline constexpr std::string_view journal_serialize = "journal serialize: {}";
inline constexpr std::string_view tx_no_parent = "transaction path has no parent";
inline constexpr std::string_view tx_temp = "tx temp: {}";
inline constexpr std::string_view tx_write = "tx write: {}";
inline constexpr std::string_view tx_fsync = "tx fsync: {}";
inline constexpr std::string_view tx_commit = "tx commit: {}";
inline constexpr std::string_view tx_cleanup = "tx cleanup: {}";
// Unlike `read_config`, this has a single slot, for the reason, and shows no path.
inline constexpr std::string_view recovery_read_config = "read config: {}";
inline constexpr std::string_view preimage_mismatch = "preimage 校验失败";
inline constexpr std::string_view disk_matches_neither = "磁盘配置与 preimage/staged 均不匹配";

}  // namespace tvq::theme::messages
